#!/usr/bin/env python3
"""Writes a small sample player archive (deterministic) to the path given."""
import json
import sys
import zipfile


def envelope(payload):
    return json.dumps({"responseCode": 200, "responseMessage": "OK", "response": payload},
                      ensure_ascii=False, separators=(",", ":"))


FILES = {
    "user.json": envelope({"playerName": "ルミナ", "playerId": "LM-0001-2024",
                           "level": 42, "degree": {"id": "D0007", "name": "星を追う者"}}),
    "user-name.json": envelope({"playerName": "ルミナ"}),
    "user-icon.json": envelope({"iconId": "I012", "name": "夜明けの羽"}),
    "user-mission.json": envelope({"missions": [
        {"id": "MS001", "title": "楽曲を3回プレイする", "progress": 3, "goal": 3},
        {"id": "MS002", "title": "フルコンボを1回達成する", "progress": 0, "goal": 1}]}),
}


def main():
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(FILES):
            info = zipfile.ZipInfo(name, date_time=(2024, 11, 30, 12, 0, 0))
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, FILES[name])


if __name__ == "__main__":
    main()
