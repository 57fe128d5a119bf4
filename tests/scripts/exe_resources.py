#!/usr/bin/env python3
"""Checks the resources of the Windows program: an application manifest that
runs it as the invoking user on Windows 10 and 11 with UTF-8 and long paths,
version information of the project's version, and the project's icon.

  exe_resources.py PROGRAM.exe ICON.ico VERSION
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def resources(image):
    """Every resource of a PE image as {type: {name: bytes}} (the first language of each)."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    if rva == 0:
        return {}
    table = optional + optional_size
    spans = []
    for i in range(sections):
        size, address, _, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        spans.append((address, size, raw))

    def offset(address):
        for start, size, raw in spans:
            if start <= address < start + size:
                return raw + address - start
        raise ValueError(f"address {address:#x} in no section")

    root = offset(rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, root + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, root + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, kinds in entries(0):
        for name, names in entries(kinds & 0x7FFFFFFF):
            _, language = next(entries(names & 0x7FFFFFFF))
            data, size = struct.unpack_from("<II", image, root + language)
            found.setdefault(kind, {})[name] = image[offset(data):offset(data) + size]
    return found


def manifest(text):
    document = ET.fromstring(text)
    v3 = "{urn:schemas-microsoft-com:asm.v3}"
    level = document.find(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/"
                          f"{v3}requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker", "runs as the invoking user")
    compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
    systems = [e.get("Id", "").lower()
               for e in document.iter(f"{compatibility}supportedOS")]
    check(WINDOWS_10_AND_11 in systems, "declares Windows 10 and 11")
    settings = {e.tag.split("}")[1]: (e.text or "").strip() for e in document.iter()
                if e.tag.startswith("{http://schemas.microsoft.com/SMI/")}
    check(settings.get("activeCodePage") == "UTF-8", "takes UTF-8 as its code page")
    check(settings.get("longPathAware") == "true", "is aware of long paths")


def version_strings(block):
    """The fixed version numbers and the strings of a VS_VERSIONINFO block."""

    def node(at):
        length, value_length, text = struct.unpack_from("<HHH", block, at)
        key_end = block.index(b"\0\0", at + 6)
        while (key_end - at) % 2:
            key_end = block.index(b"\0\0", key_end + 1)
        key = block[at + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        children = (value + value_length * (2 if text else 1) + 3) & ~3
        return key, value, value_length, text, children, at + length

    key, value, _, _, children, end = node(0)
    check(key == "VS_VERSION_INFO", "version information in its block")
    signature, _, file_ms, file_ls = struct.unpack_from("<IIII", block, value)
    check(signature == 0xFEEF04BD, "fixed version information")
    strings = {}
    at = children
    while at < end:
        key, _, _, _, tables, next_at = node(at)
        if key == "StringFileInfo":
            _, _, _, _, first, table_end = node(tables)
            while first < table_end:
                name, value, length, _, _, after = node(first)
                strings[name] = block[value:value + 2 * length].decode("utf-16-le").rstrip("\0")
                first = (after + 3) & ~3
        at = (next_at + 3) & ~3
    numbers = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)
    return numbers, strings


def icon_images(data):
    _, kind, count = struct.unpack_from("<HHH", data)
    images = []
    for i in range(count):
        side, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((side or 256, data[offset:offset + length]))
    return images


def main(program, icon_path, version):
    with open(program, "rb") as f:
        found = resources(f.read())
    if check(1 in found.get(RT_MANIFEST, {}), "an application manifest (resource 1)"):
        manifest(found[RT_MANIFEST][1])

    if check(found.get(RT_VERSION), "version information"):
        numbers, strings = version_strings(next(iter(found[RT_VERSION].values())))
        parts = [int(p) for p in version.split(".")]
        check(numbers == tuple(parts + [0] * (4 - len(parts))), f"file version {numbers}, not {version}")
        for name, want in (("ProductName", "lumetra-mypage"), ("FileVersion", version),
                           ("ProductVersion", version),
                           ("OriginalFilename", "lumetra-mypage.exe")):
            check(strings.get(name) == want, f"{name} {strings.get(name)!r}, not {want!r}")
        check(strings.get("FileDescription"), "a description")
        copyright_line = strings.get("LegalCopyright", "")
        check(copyright_line.startswith("©") and "lumetra-mypage developers" in copyright_line,
              f"the project's copyright line, not {copyright_line!r}")

    with open(icon_path, "rb") as f:
        want = icon_images(f.read())
    groups = found.get(RT_GROUP_ICON, {})
    if check(groups, "an icon"):
        # The first group: entries of 14 bytes, each naming an RT_ICON by number.
        group = groups[min(groups)]
        (count,) = struct.unpack_from("<H", group, 4)
        images = []
        for i in range(count):
            side, _, _, _, _, _, _, number = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            images.append((side or 256, found.get(RT_ICON, {}).get(number)))
        check(images == want, "the icon is the project's, at every size "
              f"({', '.join(str(side) for side, _ in images)})")

    for failure in failures:
        print(f"FAIL {program}: {failure}")
    print(f"resources of {program}: {'bad' if failures else 'good'}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
