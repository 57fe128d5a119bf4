#!/usr/bin/env python3
"""Checks the built-in documents under assets/ against every rule they must keep:
byte lengths, schemas, member orders, counts, id forms and the stylesheet's layout.

Usage: check-documents.py [ASSET_DIR]   (default: the repo's assets/)
Prints one line per violation and exits 1 if there is any, 0 otherwise.
"""

import collections
import json
import pathlib
import re
import sys

RANKING_BYTES = 33170
CHARACTER_BYTES = 3115
STYLESHEET_BYTES = 64961
STYLESHEET_LINES = 2768

SHORT_REPLIES = {
    "accept-terms.json": '{"responseCode":200,"responseMessage":"OK","response":{"acceptTerm":true}}',
    "env.json": '{"responseCode":200,"responseMessage":"OK","response":{"timezone":"Asia/Tokyo",'
                '"dayOffset":"+0100","messages":{"ja":{}},"playerName":{"maxLength":12,'
                '"regex":"^[０-９Ａ-ｚぁ-わをんァ-ワオン！？＠：；・．，’－＃％＄＊／ω∀（）ー]*$",'
                '"maxChange":1},"debug":false}}',
    "language.json": '{"response":{"lang":"ja_jp","label":"日本語"},"responseCode":200,'
                     '"responseMessage":"OK"}',
    "ok.json": '{"responseCode":200,"responseMessage":"OK"}',
    "error-count.json": '{"responseCode":200,"responseMessage":"OK","response":{"errorCount":0}}',
    "code-not-found.json": '{"error_message":"not_found_code"}',
    "empty-list.json": '{"responseCode":200,"responseMessage":"OK","response":[]}',
}
SHORT_LENGTHS = {"accept-terms.json": 74, "env.json": 294, "language.json": 91, "ok.json": 43,
                 "error-count.json": 71, "code-not-found.json": 34, "empty-list.json": 57}

ABSENT_SONGS = {28, 29, 38, 45, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 62, 68, 69}
CHART_SET_COUNTS = {(0, 1, 2): 36, (0, 1, 2, 3): 7, (0, 1, 2, 4): 38, (0, 1, 2, 3, 4): 45}
DEARNESS_IDS = ["CHR_01", "CHR_02", "CHR_03", "CHR_04", "CHR_05", "CHR_06", "CHR_07", "CHR_08",
                "CHR_10", "CHR_C_02"]
CATALOGUE_IDS = DEARNESS_IDS[:-1] + ["CHR_C_01", "CHR_C_02"]

SECTIONS = ["Foundation", "Layout", "Project", "Component", "Utility"]
BREAKPOINTS = {767, 860, 650, 500, 499, 400, 374, 330, 329}
FONTS = {"Noto Sans JP", "Noto Serif JP", "Font Awesome 5 Free"}
GENERIC_FONTS = {"serif", "sans-serif", "monospace", "inherit"}
IMAGE_PREFIX = "/mypage-web2/assets/images/"
IMAGE_COUNT = 14
# Class families in the order their blocks appear in the project section.
PROJECT_FAMILIES = [
    "form-label", "form-input", "visual", "page-title", "tab-category", "tab-genre",
    "tab-subCategory", "nav", "spinner", "header-logo", "footer", "login", "top-", "characters-",
    "boost-", "news-", "playerBox-", "hexBtn-", "ranking-", "myRank-", "playerProfile__", "menu-",
    "terms-", "playerName-", "birthday-", "partner-", "character-", "degree-", "btn-", "title-",
    "mission-", "pagination-", "select-stage", "select-genre", "stage-", "shop-", "serial-",
    "icon-", "team-", "event-",
]
COMPONENT_FAMILIES = [
    "list-group", "spinner-border", "btn-more", "container-block", "fa", "row",
    "partner-select", "hiscore__", "characters__list", "p-link",
]
REQUIRED_CLASSES = ["hiscore__lists-data", "playerProfile__list", "p-link"]
CLASS_NAME = re.compile(r"^[a-z][a-zA-Z0-9]*(-[a-zA-Z0-9]+)*(__[a-z][a-zA-Z0-9]*(-[a-zA-Z0-9]+)*)?$")
CLASS_IN_SELECTOR = re.compile(r"\.([A-Za-z_-][\w-]*)")

errors = []


def fail(where, message):
    errors.append(f"{where}: {message}")


def pairs(items):
    """Keeps members in their order; a repeated member makes the document invalid."""
    names = [k for k, _ in items]
    if len(set(names)) != len(names):
        raise ValueError(f"repeated member among {names}")
    return dict(items)


def keys(value):
    return list(value.keys()) if isinstance(value, dict) else None


def expect_keys(where, value, wanted):
    if keys(value) != wanted:
        fail(where, f"members {keys(value)}, want {wanted}")
        return False
    return True


def is_text(value):
    return isinstance(value, str) and value != ""


def months(newest, oldest):
    year, month = newest
    out = []
    while (year, month) >= oldest:
        out.append(f"{year:04d}/{month:02d}")
        year, month = (year, month - 1) if month > 1 else (year - 1, 12)
    return out


def read_text(path, size, name):
    """The file's text, after checking its length; None when it is not UTF-8."""
    data = path.read_bytes()
    if len(data) != size:
        fail(name, f"{len(data)} bytes, want {size}")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(name, f"not UTF-8: {e}")
        return None


def read_json(path, size, name):
    text = read_text(path, size, name)
    if text is None:
        return None, None
    try:
        value = json.loads(text, object_pairs_hook=pairs)
    except ValueError as e:
        fail(name, f"not JSON: {e}")
        return None, None
    if json.dumps(value, ensure_ascii=False, separators=(",", ":")) != text:
        fail(name, "not one line of compact JSON (white space, escapes or a final line feed)")
    if not expect_keys(name, value, ["responseCode", "responseMessage", "response"]):
        return None, None
    if type(value["responseCode"]) is not int or value["responseCode"] != 200:
        fail(name, "responseCode is not 200")
    if value["responseMessage"] != "OK":
        fail(name, 'responseMessage is not "OK"')
    return text, value["response"]


def id_name_list(where, value, count):
    if not isinstance(value, list) or len(value) != count:
        fail(where, f"want a list of {count} objects")
        return []
    ok = []
    for i, item in enumerate(value):
        if expect_keys(f"{where}[{i}]", item, ["id", "name"]):
            if not is_text(item["id"]) or not is_text(item["name"]):
                fail(f"{where}[{i}]", "id and name must be non-empty texts")
            else:
                ok.append(item)
    ids = [item["id"] for item in ok]
    if len(set(ids)) != len(ids):
        fail(where, "ids repeat")
    return ok


def check_ranking(root):
    name = "ranking-catalogue.json"
    text, response = read_json(root / name, RANKING_BYTES, name)
    if text is None:
        return
    if "\\" in text:
        fail(name, "holds an escape")
    members = ["newreleaseScore", "monthlyScore", "difficultyScore", "genreScore",
               "eventTotalScore", "stageScore", "stagePlay", "characterDearness"]
    if not expect_keys(f"{name} response", response, members):
        return

    month_lists = {
        "newreleaseScore": ["2080/12"] + months((2024, 11), (2022, 3)) + ["2022/01"],
        "monthlyScore": months((2024, 11), (2021, 11)),
        "stagePlay": months((2024, 12), (2021, 11)),
    }
    for member, wanted in month_lists.items():
        if response[member] != wanted:
            fail(f"{name} {member}", f"want the {len(wanted)} months {wanted[0]} .. {wanted[-1]}")

    grades = id_name_list(f"{name} difficultyScore", response["difficultyScore"], 6)
    if len(grades) == 6:
        if grades[0]["id"] != "all":
            fail(f"{name} difficultyScore", 'first id is not "all"')
        for g in grades:
            if g is not grades[0] and not re.fullmatch(r"[a-z]+", g["id"]):
                fail(f"{name} difficultyScore", f"id {g['id']!r} is not a lower-case word")
            if not re.fullmatch(r"[A-Z][A-Z0-9 ]*", g["name"]):
                fail(f"{name} difficultyScore", f"name {g['name']!r} is not an upper-case label")
    grade_labels = [g["name"] for g in grades[1:]] if len(grades) == 6 else None

    genres = id_name_list(f"{name} genreScore", response["genreScore"], 6)
    if [g["id"] for g in genres] != [f"G{i:03d}" for i in range(6)]:
        fail(f"{name} genreScore", "ids are not G000 to G005 in order")
    genre_names = {g["id"]: g["name"] for g in genres}

    events = id_name_list(f"{name} eventTotalScore", response["eventTotalScore"], 11)
    if len(events) == 11:
        stamps = []
        for e in events[:8]:
            m = re.fullmatch(r"EVENT_[A-Z]{2,3}(\d\d)(\d\d)", e["id"])
            if not m or not 1 <= int(m.group(2)) <= 12:
                fail(f"{name} eventTotalScore", f"{e['id']!r} is not EVENT_ + letters + YYMM")
            else:
                stamps.append(int(m.group(1) + m.group(2)))
        if any(a <= b for a, b in zip(stamps, stamps[1:])):
            fail(f"{name} eventTotalScore", "dated ids are not newest first")
        serials = []
        for e in events[8:]:
            m = re.fullmatch(r"EVENT_([A-Za-z][A-Za-z0-9]*)_(\d{4})", e["id"])
            if not m:
                fail(f"{name} eventTotalScore", f"{e['id']!r} is not EVENT_ + name + _ + serial")
            else:
                serials.append((m.group(1), int(m.group(2))))
        if any(a[0] == b[0] and a[1] <= b[1] for a, b in zip(serials, serials[1:])):
            fail(f"{name} eventTotalScore", "serial ids are not newest first")

    check_songs(name, response["stageScore"], grade_labels, genre_names)

    dearness = id_name_list(f"{name} characterDearness", response["characterDearness"], 10)
    if [c["id"] for c in dearness] != DEARNESS_IDS:
        fail(f"{name} characterDearness", f"ids are not {DEARNESS_IDS}")


def check_songs(name, songs, grade_labels, genre_names):
    where = f"{name} stageScore"
    if not isinstance(songs, list) or len(songs) != 126:
        fail(where, "want a list of 126 songs")
        return
    numbers = []
    chart_sets = collections.Counter()
    for i, song in enumerate(songs):
        at = f"{where}[{i}]"
        if not expect_keys(at, song, ["id", "name", "charts", "genre"]):
            continue
        m = re.fullmatch(r"M(\d{3})", song["id"]) if isinstance(song["id"], str) else None
        if not m:
            fail(at, f"id {song['id']!r} is not M + three digits")
            continue
        numbers.append(int(m.group(1)))
        if not is_text(song["name"]):
            fail(at, "name is not a non-empty text")
        charts = song["charts"]
        if not isinstance(charts, list) or not 3 <= len(charts) <= 5:
            fail(at, "want 3 to 5 charts")
            continue
        digits = []
        for chart in charts:
            if not expect_keys(f"{at} chart", chart, ["id", "name"]):
                continue
            cm = re.fullmatch(re.escape(song["id"]) + r"_([0-4])", str(chart["id"]))
            if not cm:
                fail(at, f"chart id {chart['id']!r} is not {song['id']}_ + a digit 0 to 4")
                continue
            digit = int(cm.group(1))
            digits.append(digit)
            if grade_labels and chart["name"] != grade_labels[digit]:
                fail(at, f"chart {chart['id']} is named {chart['name']!r}, want {grade_labels[digit]!r}")
        if digits != sorted(set(digits)):
            fail(at, "chart digits are not ascending")
        chart_sets[tuple(digits)] += 1
        genre = song["genre"]
        if expect_keys(f"{at} genre", genre, ["id", "label"]):
            if genre["id"] not in genre_names:
                fail(at, f"genre id {genre['id']!r} is not one of G000 to G005")
            elif genre["label"] != genre_names[genre["id"]]:
                fail(at, f"genre label {genre['label']!r} differs from {genre_names[genre['id']]!r}")
    if numbers != sorted(set(numbers)):
        fail(where, "ids are not strictly ascending")
    if set(numbers) != set(range(1, 144)) - ABSENT_SONGS:
        fail(where, "ids are not M001 to M143 without the 17 absent numbers")
    if dict(chart_sets) != CHART_SET_COUNTS:
        fail(where, f"chart grade sets {dict(chart_sets)}, want {CHART_SET_COUNTS}")


def check_characters(root):
    name = "character-catalogue.json"
    text, response = read_json(root / name, CHARACTER_BYTES, name)
    if text is None:
        return
    if set(re.findall(r"\\(.)", text)) - {"n"}:
        fail(name, 'holds an escape other than "\\n"')
    if not expect_keys(f"{name} response", response, CATALOGUE_IDS):
        return
    for cid, entry in response.items():
        at = f"{name} {cid}"
        if not expect_keys(at, entry, ["characterId", "introductionId", "introduction", "label"]):
            continue
        if entry["characterId"] != cid:
            fail(at, "characterId differs from the key")
        if entry["introductionId"] != "TXT_CHR_Introduction_" + cid[len("CHR_"):]:
            fail(at, f"introductionId {entry['introductionId']!r} does not follow the id")
        intro = entry["introduction"]
        if not isinstance(intro, str):
            fail(at, "introduction is not a text")
            continue
        breaks = intro.count("\n")
        for length in (len(intro), len(intro) - breaks):
            if not 48 <= length <= 67:
                fail(at, f"introduction has {length} characters, want 48 to 67")
        if not 0 <= breaks <= 4:
            fail(at, f"introduction has {breaks} line breaks, want 0 to 4")
        if any(ord(c) < 0x20 and c != "\n" for c in intro):
            fail(at, "introduction holds a control character")
        label = entry["label"]
        if not isinstance(label, str) or not 2 <= len(label) <= 4:
            fail(at, f"label {label!r} is not 2 to 4 characters")


def check_replies(root):
    for file, body in SHORT_REPLIES.items():
        data = (root / "replies" / file).read_bytes()
        if data != body.encode("utf-8") or len(data) != SHORT_LENGTHS[file]:
            fail(f"replies/{file}", f"{len(data)} bytes, not the fixed body of {SHORT_LENGTHS[file]}")


def check_stylesheet(root):
    name = "main.css"
    text = read_text(root / name, STYLESHEET_BYTES, name)
    if text is None:
        return
    lines = text.split("\n")
    if len(lines) != STYLESHEET_LINES:
        fail(name, f"{len(lines)} lines, want {STYLESHEET_LINES}")
    if text.endswith("\n"):
        fail(name, "ends with a line feed")
    if lines[0] != '@charset "UTF-8";':
        fail(name, f"first line {lines[0]!r} is not the UTF-8 charset rule")
    if "\r" in text or "\t" in text or text.startswith("\ufeff"):
        fail(name, "holds a carriage return, a tab or a byte order mark")
    if "%" not in text:
        fail(name, "holds no percent sign")
    rules = parse_stylesheet(name, lines)
    if rules is not None:
        check_rules(name, rules)


Rule = collections.namedtuple("Rule", "line section at_rules selectors declarations")


def parse_stylesheet(name, lines):
    """Reads the block-per-rule layout: a selector line (or lines ending in ",") opening a
    block, one declaration per line, and the closing braces on the last declaration's line.
    Returns the rules, or None when the layout is broken."""
    rules = []
    section = None
    sections_seen = []
    at_rules = []      # open at-rule blocks
    selectors = None   # selectors of the open rule, once its "{" is read
    pending = []       # selector lines ending in ","
    declarations = []
    comment = None
    blank_before = False
    for number, line in enumerate(lines[1:], start=2):
        where = f"{name}:{number}"
        if line != line.rstrip():
            fail(where, "trailing white space")
        if comment is not None:
            comment.append(line.strip())
            if line.endswith("*/"):
                marker = section_marker(comment)
                if marker:
                    sections_seen.append(marker)
                    section = marker
                comment = None
            continue
        if line == "":
            if at_rules or selectors is not None or pending:
                fail(where, "blank line inside a block")
            if blank_before:
                fail(where, "two blank lines in a row")
            blank_before = True
            continue
        blank_before = False
        depth = len(at_rules) + (1 if selectors is not None else 0)
        indent = len(line) - len(line.lstrip(" "))
        body = line.strip()
        if body.startswith("/*"):
            if depth or pending or indent:
                fail(where, "comment inside a block")
            if body.endswith("*/"):
                marker = section_marker([body])
                if marker:
                    sections_seen.append(marker)
                    section = marker
            else:
                comment = [body]
            continue
        if selectors is None:
            if indent != 2 * len(at_rules):
                fail(where, f"indented {indent}, want {2 * len(at_rules)}")
            if body.startswith("@"):
                if pending or not body.endswith(" {"):
                    fail(where, "at-rule does not open a block on its line")
                    return None
                at_rules.append((body[:-2], number))
                continue
            if body.endswith(","):
                pending.append(body[:-1])
                continue
            if not body.endswith(" {") or "}" in body or ";" in body:
                fail(where, f"expected a selector line ending in \" {{\": {body!r}")
                return None
            selectors = pending + [body[:-2]]
            pending = []
            declarations = []
            start = number
            continue
        if indent != 2 * depth:
            fail(where, f"indented {indent}, want {2 * depth}")
        m = re.fullmatch(r"(-?[a-z][a-z-]*): ([^;{}]+);((?: \})*)", body)
        if not m:
            fail(where, f"not one declaration per line: {body!r}")
            return None
        declarations.append((m.group(1), m.group(2)))
        closing = m.group(3).count("}")
        if closing == 0:
            continue
        if closing > depth:
            fail(where, "more closing braces than open blocks")
            return None
        rules.append(Rule(start, section, list(at_rules), selectors, declarations))
        selectors = None
        del at_rules[len(at_rules) - (closing - 1):]
    if at_rules or selectors is not None or pending or comment is not None:
        fail(name, "a block or comment is left open at the end")
    if sections_seen != SECTIONS:
        fail(name, f"section markers {sections_seen}, want {SECTIONS}")
    return rules


def section_marker(comment_lines):
    """A section marker is a comment of "=" rules around one section name."""
    words = [w for w in re.split(r"[\s/*=]+", " ".join(comment_lines)) if w]
    if len(words) == 1 and words[0] in SECTIONS and "=====" in comment_lines[0]:
        return words[0]
    return None


def classes_of(rule):
    return [c for s in rule.selectors for c in CLASS_IN_SELECTOR.findall(s)]


def check_rules(name, rules):
    by_section = collections.defaultdict(list)
    for rule in rules:
        by_section[rule.section].append(rule)
    if by_section[None]:
        fail(name, f"rule before the first section marker at line {by_section[None][0].line}")
    if by_section["Layout"]:
        fail(name, "the layout section is not empty")

    for rule in by_section["Foundation"]:
        if not all(".is-" in s for s in rule.selectors):
            fail(f"{name}:{rule.line}", "foundation selector without an is- state class")
        if not all(v.endswith("!important") for _, v in rule.declarations):
            fail(f"{name}:{rule.line}", "foundation declaration without !important")

    utility = by_section["Utility"]
    if len(utility) != 1 or len(utility[0].selectors) != 1 or len(classes_of(utility[0])) != 1:
        fail(name, "the utility section is not one rule for one class")
    else:
        props = {p: v.replace(" !important", "") for p, v in utility[0].declarations}
        if props.get("color") not in ("#fff", "#ffffff", "white") or "text-shadow" not in props:
            fail(name, "the utility class is not white text with a drop shadow")

    all_classes = set()
    for rule in rules:
        for cls in classes_of(rule):
            all_classes.add(cls)
            if not CLASS_NAME.match(cls):
                fail(f"{name}:{rule.line}", f"class name {cls!r} is not lower camel case with hyphens")
    for cls in REQUIRED_CLASSES:
        if cls not in all_classes:
            fail(name, f"no class {cls!r}")
    for prefix in ("ranking-", "degree-", "icon-", "mission-", "event-", "partner-", "serial-"):
        if not any(c.startswith(prefix) for c in all_classes):
            fail(name, f"no class family {prefix!r}")
    if not any("__" in c and c.startswith("p-link__") for c in all_classes):
        fail(name, "no p-link__ element classes")
    check_family_order(name, "Project", by_section["Project"], PROJECT_FAMILIES)
    check_family_order(name, "Component", by_section["Component"], COMPONENT_FAMILIES)

    check_at_rules(name, rules)
    check_declarations(name, rules)


def in_family(cls, family):
    """A family ending in "-" or "_" is a prefix; any other is a block and its parts."""
    if family[-1] in "-_":
        return cls.startswith(family)
    return cls == family or cls.startswith(family + "-") or cls.startswith(family + "__")


def check_family_order(name, section, rules, families):
    first = {}
    for index, rule in enumerate(rules):
        for cls in classes_of(rule):
            for family in families:
                if family not in first and in_family(cls, family):
                    first[family] = index
    missing = [f for f in families if f not in first]
    if missing:
        fail(name, f"{section} section lacks the class families {missing}")
        return
    order = sorted(families, key=lambda f: first[f])
    if order != families:
        fail(name, f"{section} section families out of order: {order}")


def check_at_rules(name, rules):
    widths = collections.Counter()
    supports = set()
    seen = set()
    for rule in rules:
        for at, opened in rule.at_rules:
            if at.startswith("@media"):
                m = re.fullmatch(r"@media screen and \((?:max|min)-width: (\d+)px\)"
                                 r"(?: and \((?:max|min)-width: (\d+)px\))?", at)
                if not m:
                    fail(f"{name}:{rule.line}", f"media query {at!r} is not a screen-width query")
                    continue
                if opened not in seen:
                    seen.add(opened)
                    for w in m.groups():
                        if w:
                            widths[int(w)] += 1
            elif at.startswith("@supports"):
                supports.add(at)
            elif not re.fullmatch(r"@(-webkit-)?keyframes [a-z][a-zA-Z-]*", at):
                fail(f"{name}:{rule.line}", f"unexpected at-rule {at!r}")
    if set(widths) != BREAKPOINTS:
        fail(name, f"breakpoints {sorted(widths)}, want {sorted(BREAKPOINTS)}")
    elif any(n >= widths[767] for w, n in widths.items() if w != 767):
        fail(name, f"767px is not the most frequent breakpoint: {dict(widths)}")
    if len(supports) != 1:
        fail(name, f"want one feature query, found {len(supports)}")


def check_declarations(name, rules):
    images = set()
    fonts = set()
    for rule in rules:
        props = [p for p, _ in rule.declarations]
        values = [v for _, v in rule.declarations]
        where = f"{name}:{rule.line}"
        for i, (prop, value) in enumerate(rule.declarations):
            for url in re.findall(r"url\(([^)]*)\)", value):
                m = re.fullmatch(r'"(' + re.escape(IMAGE_PREFIX) + r'[\w./-]+\.(?:png|jpg|svg))"', url)
                if not m:
                    fail(where, f"image {url} is not a quoted path under {IMAGE_PREFIX}")
                else:
                    images.add(m.group(1))
            if prop == "font-family":
                for family in (f.strip() for f in value.replace(" !important", "").split(",")):
                    if family.startswith('"') and family.endswith('"') and family[1:-1] in FONTS:
                        fonts.add(family[1:-1])
                    elif family not in GENERIC_FONTS:
                        fail(where, f"font {family} is not one of {sorted(FONTS)}")
            if prop == "font":
                fail(where, "font shorthand; name fonts with font-family")
            if prop == "display" and value in ("flex", "inline-flex"):
                old = ["-webkit-box", "-ms-flexbox"] if value == "flex" else \
                    ["-webkit-inline-box", "-ms-inline-flexbox"]
                if props[i - 2:i] != ["display", "display"] or values[i - 2:i] != old:
                    fail(where, f"display: {value} without {old} before it")
            if prop == "display" and value in ("-webkit-box", "-webkit-inline-box"):
                if values[i + 2:i + 3] not in (["flex"], ["inline-flex"]):
                    fail(where, f"display: {value} not followed by the standard value")
    if fonts != FONTS:
        fail(name, f"fonts named {sorted(fonts)}, want {sorted(FONTS)}")
    if len(images) != IMAGE_COUNT:
        fail(name, f"{len(images)} distinct images, want {IMAGE_COUNT}: {sorted(images)}")


USAGE = """usage: python3 tools/check-documents.py [ASSET_DIR]
Checks every rule of the built-in documents in ASSET_DIR (default: the
repository's assets/); prints each violation and exits 1 on any.
  -h, --help  print this text"""


def main():
    args = sys.argv[1:]
    if "-h" in args or "--help" in args:
        print(USAGE)
        return 0
    for arg in args:
        if arg.startswith("-"):
            print(f"check-documents.py: unknown option {arg} (see --help)", file=sys.stderr)
            return 2
    if len(args) > 1:
        print("check-documents.py: takes one directory at most (see --help)", file=sys.stderr)
        return 2
    root = pathlib.Path(args[0]) if args else pathlib.Path(__file__).resolve().parent.parent / "assets"
    for check in (check_replies, check_ranking, check_characters, check_stylesheet):
        try:
            check(root)
        except OSError as e:
            fail(check.__name__, str(e))
    for line in errors:
        print(line)
    if errors:
        print(f"{len(errors)} violation(s)")
        return 1
    print("all documents keep their rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
