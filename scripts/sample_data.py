#!/usr/bin/env python3
"""Writes the demo's sample data into the directory given (deterministic).

  player.zip                          the player's archive
  mirror/lumetra/db_ja.zip            the ranking database archive
  mirror/lumetra/resource/...         the client bundle and the stylesheet's images

Every name, title and score is invented here; a fixed seed makes every run
write the same bytes.
"""
import json
import pathlib
import random
import re
import shutil
import struct
import sys
import zipfile
import zlib

REPO = pathlib.Path(__file__).resolve().parent.parent
CHUNK = 100
ZIP_TIME = (2024, 11, 30, 12, 0, 0)

PLAYER_NAME = "ステラ☆ルミナ"
PLAYER_DEGREE = "星を追う者"
# The categories of degrees that the client lists on the profile page, each with
# the conditions of its degrees (in the order of DEGREES).
DEGREE_CONDITIONS = {
    "play": ("楽曲を10回プレイする", "1日に5曲プレイする", "フルコンボを3回達成する",
             "夜10時以降に20曲プレイする", "最高難易度の譜面をクリアする", "7日続けてプレイする",
             "流れ星ノーツを100個とらえる", "ミスなしで3曲続けてクリアする",
             "すべてのジャンルの楽曲をプレイする", "満月の夜にスコア90万点をとる"),
    "event": ("イベントに初めて参加する", "イベントポイントを1万ためる", "イベント楽曲を30回プレイする",
              "イベントで上位1000位に入る", "イベントを3回続けて完走する", "応援チームで協力プレイをする",
              "期間中に毎日ログインする", "イベント楽曲でフルコンボを達成する",
              "イベントの報酬をすべて受け取る", "イベントで上位10位に入る"),
    "collection": ("アイコンを5種類集める", "キャラクターを3人仲間にする", "称号を10個手に入れる",
                   "親愛度を合計50上げる", "楽曲を30曲解放する", "背景を3種類集める",
                   "流れ星のかけらを100個集める", "すべてのアイコンを集める",
                   "キャラクター全員の親愛度を10にする", "すべての楽曲を解放する"),
}

# Names that a page must escape: markup characters, ampersands and quotes.
TRICKY_NAMES = ("<星屑>ライダー", "ミナト&カナ", "\"ハル\"だよ", "夜ふかし'ネコ'", "A&B<C>")
NAME_HEADS = ("そら", "ほし", "ユキ", "ミナ", "レン", "アオ", "ヒカリ", "ルカ", "カイ", "ナギ",
              "モモ", "リツ", "ツバサ", "シオン", "コハク", "あかね", "イブキ", "ちはる", "トワ", "ゆずは")
NAME_TAILS = ("", "", "☆", "ちゃん", "P", "まる", "ぴょん", "★", "@練習中", "丸", "たろう", "っち")
DEGREES = ("リズムの旅人", "虹色&ハーモニー", "<初心者>卒業", "夜明けの奏者", "\"全曲制覇\"への道",
           "ひだまり応援団", "流れ星ハンター", "音の魔術師", "ステップの達人", "月下の指揮者")


def envelope(payload):
    return {"responseCode": 200, "responseMessage": "OK", "response": payload}


def dumps(document):
    return json.dumps(document, ensure_ascii=False, separators=(",", ":"))


def month_key(month_text):
    """"2024/09" -> "2024_9": the key of a month in file names, without leading zeros."""
    year, month = month_text.split("/")
    return f"{int(year)}_{int(month)}"


def write_zip(path, files):
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
            info.create_system = 3  # Unix, so that the mode bits below count
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, files[name])


# ---------------------------------------------------------------- rankings

def catalogue():
    return json.loads((REPO / "assets/ranking-catalogue.json").read_text("utf-8"))["response"]


def rankings(cat):
    """(category directory, key, entry count, player's rank or None) for every ranking."""
    rng = random.Random(7)
    result = []
    for index, month in enumerate(cat["monthlyScore"]):
        # The newest month is the long one that the demo opens first.
        size = 1234 if index == 0 else rng.choice((0, 3, 48, 120, 237, 480))
        result.append(("monthly-score", month_key(month), size, 77 if index == 0 else None))
    for index, month in enumerate(cat["newreleaseScore"]):
        size = 0 if month.startswith("2080") else rng.choice((0, 5, 60, 150, 310))
        if index == 1:
            size = 150
        result.append(("newrelease-score", month_key(month), size, 12 if index == 1 else None))
    for item in cat["difficultyScore"]:
        result.append(("difficulty-score", item["id"], rng.choice((150, 420, 760)), None))
    for item in cat["genreScore"]:
        result.append(("genre-score", item["id"], rng.choice((0, 8, 95, 260)), None))
    for item in cat["eventTotalScore"]:
        size = 0 if item["id"].endswith("0001") else rng.choice((4, 140, 530))
        result.append(("event-total-score", item["id"], size, None))
    for item in cat["characterDearness"]:
        result.append(("character-dearness", item["id"], rng.choice((2, 30, 180)), None))
    for song in cat["stageScore"]:
        for chart in song["charts"]:
            result.append(("stage-score", chart["id"], rng.choice((0, 1, 4, 12, 35)), None))
    # The player holds a place in some of the shorter rankings too.
    placed = []
    for category, key, size, rank in result:
        if rank is None and size >= 5 and rng.random() < 0.3:
            rank = rng.randint(1, size)
        placed.append((category, key, size, rank))
    return placed


def player_name(rng, position):
    if position % 97 == 3:
        return TRICKY_NAMES[(position // 97) % len(TRICKY_NAMES)]
    return rng.choice(NAME_HEADS) + rng.choice(NAME_TAILS)


def entries(category, key, size, player_rank):
    rng = random.Random(f"{category}/{key}")
    top = 1_000_000 if category != "character-dearness" else 99_999
    score = top - rng.randint(0, top // 50)
    data = []
    for rank in range(1, size + 1):
        mine = rank == player_rank
        data.append({
            "rank": rank,
            "playerName": PLAYER_NAME if mine else player_name(rng, rank),
            "degree": PLAYER_DEGREE if mine else rng.choice(DEGREES),
            "score": score,
            "date": f"2024-{rng.randint(1, 11):02d}-{rng.randint(1, 28):02d}",
        })
        score -= rng.randint(1, max(2, top // (size * 4 + 1)))
    return data


def chunk_files(category, key, data):
    """The chunk documents of one ranking: 100 entries each, one empty chunk when empty."""
    total = len(data)
    last = max(1, -(-total // CHUNK))
    files = {}
    for n in range(1, last + 1):
        part = data[(n - 1) * CHUNK:n * CHUNK]
        first = (n - 1) * CHUNK + 1
        files[f"db_ja/{category}/{category}_{key}_{n}.json"] = dumps(envelope({
            "perPage": CHUNK,
            "total": total,
            "currentPage": n,
            "lastPage": last,
            "from": first if part else None,
            "to": first + len(part) - 1 if part else None,
            "data": part,
        }))
    return files


def ranking_database(table):
    files = {}
    for category, key, size, rank in table:
        files.update(chunk_files(category, key, entries(category, key, size, rank)))
    return files


# ---------------------------------------------------------------- player

def personal_files(table):
    """One personal file per ranking; month rankings without a place have none (the
    program answers those with its no-score reply)."""
    files = {}
    for category, key, size, rank in table:
        if rank is None and category in ("monthly-score", "newrelease-score"):
            continue
        score = None
        if rank is not None:
            score = next(e["score"] for e in entries(category, key, size, rank) if e["rank"] == rank)
        files[f"{category}_{key}.json"] = dumps(envelope({"score": score, "rank": rank}))
    return files


def degrees(category):
    rng = random.Random(category)
    items = []
    for index, (name, condition) in enumerate(zip(DEGREES, DEGREE_CONDITIONS[category],
                                                  strict=True)):
        items.append({
            "id": f"DG_{category.upper()}_{index + 1:02d}",
            "name": name,
            "rarity": index % 4 + 1,
            "condition": condition,
            "acquired": rng.random() < 0.6,
        })
    return envelope({"category": category, "degrees": items})


def player_files(table):
    files = {
        "user.json": envelope({
            "playerId": "LM-2024-0077",
            "playerName": PLAYER_NAME,
            "level": 42,
            "iconId": "IC_007",
            "degree": {"id": "DG_PLAY_01", "name": PLAYER_DEGREE},
            "playCount": 1287,
            "partner": "CHR_03",
            "registeredAt": "2022-03-14",
        }),
        "user-name.json": envelope({"playerName": PLAYER_NAME, "changeCount": 0}),
        "user-icon.json": envelope({"iconId": "IC_007", "icons": [
            {"id": "IC_001", "name": "はじまりの音符"},
            {"id": "IC_007", "name": "夜明けの羽"},
            {"id": "IC_012", "name": "ほうき星&月"},
        ]}),
        "user-mission.json": envelope({"term": "2024/11/01〜2024/11/30", "missions": [
            {"id": "MS001", "title": "楽曲を3回プレイする", "progress": 3, "goal": 3, "reward": "コイン×100"},
            {"id": "MS002", "title": "フルコンボを1回達成する", "progress": 0, "goal": 1, "reward": "アイコン「夜明けの羽」"},
            {"id": "MS003", "title": "<イベント>楽曲で合計50万点", "progress": 321450, "goal": 500000, "reward": "称号「流れ星ハンター」"},
            {"id": "MS004", "title": "キャラクター親愛度を5上げる", "progress": 2, "goal": 5, "reward": "コイン×300"},
        ]}),
    }
    for category in DEGREE_CONDITIONS:
        files[f"user-degree-{category}.json"] = degrees(category)
    documents = {name: dumps(value) for name, value in files.items()}
    documents.update(personal_files(table))
    return documents


# ---------------------------------------------------------------- images

def png(width, height, pixel):
    """A small RGB PNG; pixel(x, y) gives the (r, g, b) of each point."""
    rows = b"".join(
        b"\x00" + bytes(channel for x in range(width) for channel in pixel(x, y))
        for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def vertical(top, bottom, height):
    def pixel(_x, y):
        t = y / max(1, height - 1)
        return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
    return pixel


def fading(top, bottom, width, height):
    """White at the left edge, turning into the top-to-bottom gradient to the right, so
    that the picture blends into a white card it is drawn over."""
    def pixel(x, y):
        shade = vertical(top, bottom, height)(x, y)
        t = x / max(1, width - 1)
        return tuple(round(255 + (c - 255) * t) for c in shade)
    return pixel


def arrow(direction):
    def pixel(x, y):
        u, v = {"right": (x, y), "left": (15 - x, y), "down": (y, x)}[direction]
        inside = abs(v - 7.5) < 8 - u and u < 12
        return (255, 255, 255) if inside else (106, 76, 255)
    return pixel


def logo(x, y):
    """A rising row of bars in the brand's violet on the header's dark ground."""
    height = 6 + (x // 8) * 1.5
    lit = x % 8 < 6 and 23 - y < height
    return (106 + x, 76 + x // 2, 255) if lit else (20, 18, 43)


def note_icon(x, y):
    """A white eighth note on violet."""
    head = (x - 26) ** 2 / 1.4 + (y - 44) ** 2 < 70
    stem = 32 <= x <= 35 and 14 <= y <= 44
    flag = 35 < x <= 44 and 14 <= y <= 30 and y - 14 < (x - 35) * 1.8
    return (255, 255, 255) if head or stem or flag else (120 + y, 90, 230)


def feather_icon(x, y):
    """A white feather across a sky turning from night to dawn."""
    u, v = (x + y - 64) / 1.414, (x - y) / 1.414
    vane = (u / 26) ** 2 + (v / 8) ** 2 < 1
    shaft = abs(v) < 1 and abs(u) < 29
    if shaft:
        return (230, 190, 120)
    if vane:
        return (255, 250, 240)
    return (40 + y * 3, 40 + y * 2, 140 - y)


def comet_icon(x, y):
    """A yellow crescent moon and a comet with its tail on the night sky."""
    moon = (x - 40) ** 2 + (y - 24) ** 2 < 225 and (x - 47) ** 2 + (y - 19) ** 2 >= 169
    head = (x - 18) ** 2 + (y - 46) ** 2 < 20
    tail = 18 < x < 40 and abs((y - 46) + (x - 18) * 0.8) < 1 + (x - 18) / 8
    if moon:
        return (255, 214, 90)
    if head or tail:
        return (200, 230, 255)
    return (22, 20, 60 + y)


def images():
    """The pictures that the stylesheet names and those of the player icons, by path
    below the resource root. Photos are PNG bytes under their .jpg names: browsers go
    by the bytes, as the server does."""
    return {
        "icon/IC_001.png": png(64, 64, note_icon),
        "icon/IC_007.png": png(64, 64, feather_icon),
        "icon/IC_012.png": png(64, 64, comet_icon),
        "bg/bg_login.jpg": png(32, 96, vertical((44, 36, 96), (200, 170, 255), 96)),
        "bg/bg_main.jpg": png(32, 96, vertical((236, 232, 255), (250, 246, 240), 96)),
        "bg/bg_partner_thumb.png": png(16, 16, vertical((255, 214, 240), (200, 190, 255), 16)),
        "bg/bg_profile.jpg": png(32, 64, fading((255, 236, 210), (230, 220, 255), 32, 64)),
        "bg/bg_ranking.jpg": png(32, 64, vertical((40, 30, 90), (106, 76, 255), 64)),
        "common/arrow_down.png": png(16, 16, arrow("down")),
        "common/arrow_left.png": png(16, 16, arrow("left")),
        "common/arrow_right.png": png(16, 16, arrow("right")),
        "common/btn_back.png": png(16, 16, arrow("left")),
        "common/btn_base.png": png(8, 32, vertical((140, 110, 255), (90, 60, 220), 32)),
        "common/btn_hexagon.png": png(
            24, 24, lambda x, y: (255, 200, 80) if abs(x - 11.5) + abs(y - 11.5) / 2 < 10
            else (255, 255, 255)),
        "common/footer_dot.png": png(4, 4, lambda x, y: (106, 76, 255) if (x + y) % 4 == 0
                                     else (20, 18, 43)),
        "common/line_gradation.png": png(64, 2, lambda x, _y: (106 + x * 2, 76 + x, 255 - x)),
        "common/logo.png": png(96, 24, logo),
    }


def stylesheet_images():
    text = (REPO / "assets/main.css").read_text("utf-8")
    return set(re.findall(r"/mypage-web2/assets/images/([^\")']+)", text))


# ---------------------------------------------------------------- main

USAGE = """usage: python3 scripts/sample_data.py OUTPUT_DIRECTORY
Writes the demo's sample data into OUTPUT_DIRECTORY (made where missing):
player.zip, and the ranking database and resources under mirror/lumetra/.
  -h, --help  print this text"""


def refuse(problem):
    print(f"sample_data.py: {problem} (see --help)", file=sys.stderr)
    sys.exit(2)


def main():
    args = sys.argv[1:]
    if "-h" in args or "--help" in args:
        print(USAGE)
        return
    for arg in args:
        if arg.startswith("-"):
            refuse(f"unknown option {arg}")
    if len(args) != 1:
        refuse("needs one output directory")
    out = pathlib.Path(args[0])
    table = rankings(catalogue())

    write_zip(out / "player.zip", {name: text.encode() for name, text in
                                   player_files(table).items()})
    mirror = out / "mirror" / "lumetra"
    write_zip(mirror / "db_ja.zip", {name: text.encode() for name, text in
                                     ranking_database(table).items()})

    resource = mirror / "resource"
    bundle = resource / "js" / "react" / "bundle.js"
    bundle.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(REPO / "demo" / "bundle.js", bundle)
    pictures = images()
    missing = stylesheet_images() - pictures.keys()
    if missing:
        sys.exit("no sample picture for: " + ", ".join(sorted(missing)))
    for name, data in pictures.items():
        path = resource / "assets" / "images" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


if __name__ == "__main__":
    main()
