#!/usr/bin/env python3
"""Writes the ranking and character catalogues under assets/.

All names and texts below are the game's own data; edit them here and rerun
this script, then run tools/check-documents.py (the byte lengths are fixed, so a
longer title has to be paid for elsewhere).

Usage: gen-documents.py [ASSET_DIR]   (default: the repo's assets/)
"""

import json
import pathlib
import sys

GRADES = [  # chart digit order; "all" stands first in the catalogue
    ("sunrise", "SUNRISE"),
    ("noon", "NOON"),
    ("twilight", "TWILIGHT"),
    ("eclipse", "ECLIPSE"),
    ("midnight", "MIDNIGHT"),
]

GENRES = ["ポップス", "アニメ・ゲーム", "エレクトロニカ", "クラシック", "バラエティ", "ルメトラオリジナル"]

# Newest first.
EVENTS = [
    ("EVENT_SKY2411", "天空ステージ・スカイフェス"),
    ("EVENT_MG2409", "ムーンガーデンの夜想曲"),
    ("EVENT_SUM2407", "サマーライト・カーニバル"),
    ("EVENT_RB2405", "虹の架け橋ラリー"),
    ("EVENT_SK2403", "桜ノ宮ハーモニー"),
    ("EVENT_WF2312", "ウィンターフェアリー・ナイト"),
    ("EVENT_AL2310", "オータムリーフ・コンサート"),
    ("EVENT_LT2207", "ルメトラ夏のランタン祭"),
    ("EVENT_Prelude_0003", "プレリュード・ツアー第3章"),
    ("EVENT_Prelude_0002", "プレリュード・ツアー第2章"),
    ("EVENT_Prelude_0001", "プレリュード・ツアー第1章"),
]

# Chart sets: a = grades 0-2, b = 0-3, c = 0-2 and 4, d = all five.
CHART_SETS = {"a": [0, 1, 2], "b": [0, 1, 2, 3], "c": [0, 1, 2, 4], "d": [0, 1, 2, 3, 4]}

# number|genre|chart set|title
SONGS = """
001|5|d|Lumetra Overture -First Light-
002|0|d|ひかりのプリズム
003|0|a|Starlit Commuter Line
004|0|c|夏色シグナル
005|2|c|Neon Petal Parade
006|0|a|あおぞらレター
007|2|a|Crystal Footsteps
008|4|c|まよなかのメトロノーム
009|1|a|Ribbon of Dawn
010|4|d|ふわふわ☆マシュマロ革命
011|2|a|Glass Harbor Blue
012|3|c|さよならエトワール
013|2|d|Turbo Kaleido
014|3|a|ゆめみるオルゴール
015|1|a|Moonlight Relay
016|3|c|千年桜の唄 〜春告げの調べ〜
017|2|a|Pixel Heartbeat
018|0|c|虹色カタログ
019|1|a|Silver Lining Drive
020|0|d|花火と流星群
021|2|c|Aurora Cascade
022|0|a|ココロ・コンパス
023|2|d|Velvet Thunder
024|0|a|雨上がりのステップ
025|4|c|Clockwork Bouquet
026|1|d|蒼の境界線 -Azure Line-
027|5|b|Hello, Lumina!
030|2|d|Midnight Sugar Rush
031|3|a|つむじ風ラプソディ
032|2|c|Electric Meadow
033|1|a|星屑トランジット
034|3|c|Paper Moon Waltz
035|4|a|ないしょのティーパーティー
036|2|d|Hyper Lantern
037|3|d|白銀のフーガ -Silver Fugue-
039|4|a|Cosmic Candy Shop
040|0|c|きらめきリフレイン
041|1|a|Sunset Overdrive
042|3|c|深海のアリア
043|2|a|Feather Beat
044|4|c|ミラクル★ドーナツ
046|5|b|Prism Lane
047|0|a|ひだまりメモリーズ
048|3|d|Thunderbolt Sonata
049|3|a|月影ノクターン
060|1|d|Orbit Ballad
061|5|b|はじまりのファンファーレ
063|2|d|Chrome Butterfly
064|4|a|いちごミルク大作戦
065|1|c|Polaris Chorus
066|2|d|蜃気楼ハイウェイ
067|4|a|Jelly Fish Jamboree
070|3|d|紅蓮のカデンツァ -Crimson Cadenza-
071|1|c|Daydream Arcade
072|4|a|シャボン玉ロケット
073|2|d|Radiant Echo
074|0|c|夜明けのパレット
075|4|a|Maple Syrup Funk
076|3|d|氷結のエチュード
077|0|c|Lucky Clover Jam
078|0|a|ぽかぽかステーション
079|2|d|Spiral Horizon
080|3|c|追憶のマリオネット
081|1|a|Saturn Skater
082|0|c|風鈴ダイアリー
083|5|d|Infinite Lumen -Reprise-
084|0|a|ときめきチャイム
085|2|c|Gravity Garden
086|4|d|幻想カーニバル・ナイトメア
087|0|a|Blue Bird Boulevard
088|1|c|ひみつのアトリエ
089|2|d|Hexagon Rhapsody
090|3|d|螺旋のプレリュード
091|0|a|Lemonade Satellite
092|3|c|絶対零度のカノン
093|4|d|Brass Orchestra Express
094|4|a|まほうのフライパン
095|1|c|Shooting Star Post
096|0|d|桜吹雪センセーション
097|2|c|Mirage of Cobalt
098|4|a|おやすみカメレオン
099|2|d|Tidal Lumination
100|0|c|雪解けラブレター
101|2|d|Firefly Circuit
102|1|a|天空のキャラバン
103|0|c|Marble Skyline
104|4|d|ドキドキ観覧車
105|2|a|Zero Gravity Swing
106|3|c|黄昏ハーモニクス
107|1|d|Kaleido Kingdom
108|4|a|にじいろ探検隊
109|3|d|Ember Requiem -Ashes to Stars-
110|3|c|星詠みのカリヨン 〜Star Reader〜
111|0|d|Candy Coated Galaxy
112|0|a|あの日のサイダー
113|2|c|Ultramarine Tape
114|4|d|ハイテンション☆ワンダーランド
115|2|c|Neon Alley Loop
116|3|d|夢幻回廊 〜Endless Corridor〜
117|2|c|Glitter Storm
118|0|a|ほしぞら郵便局
119|2|d|Photon Runner
120|0|c|水彩のスケッチブック
121|1|a|Midsummer Lullaby
122|0|c|まっしろスノードーム
123|2|d|Ruby Runway
124|3|c|遥かなる灯台 〜Lighthouse Keeper〜
125|1|d|Starlight Souvenir
126|4|c|くるくるタイムマシン
127|2|d|Hologram Heart
128|3|d|迷宮のトロイメライ
129|0|c|Sweet Sorbet Symphony
130|1|d|銀河横断フロンティア
131|5|b|Lumetra Anthem
132|4|c|ピコピコ宇宙人
133|2|d|Velocity Bloom
134|0|c|ひとひらの約束 〜桜色の願い〜
135|3|d|Cobalt Cathedral
136|5|b|明日へのスタートライン
137|5|b|Prismatic Finale
138|0|d|まどろみシネマ
139|2|d|Nova Dance Hall
140|1|d|風と星のものがたり
141|2|d|Aqua Metropolis
142|0|d|ラストダンスは流れ星のように
143|5|b|Lumetra Forever (Encore Mix)
"""

# id, label, introduction ("\n" marks a line break)
CHARACTERS = [
    ("CHR_01", "ルミナ", "ルメトラの街でいちばん元気な歌姫。\nどんな曲でも笑顔で歌いこなし、\nステージの光を集めてみんなに届けるのが一番の夢。"),
    ("CHR_02", "ソラネ", "空を眺めるのが大好きなキーボーディスト。\nのんびり屋だけど、演奏が始まると\n誰よりも速く鍵盤の上を駆け抜ける。"),
    ("CHR_03", "カナデ", "音楽学校の首席で、譜面の読み込みは完璧。\n厳しい言葉の裏には、\n仲間を大切に思うやさしい気持ちが隠れている。"),
    ("CHR_04", "ミオ", "ダンスと甘いお菓子に目がない最年少メンバー。\n練習のあとに仲間と食べる\nいちごのクレープが何よりのごほうび。"),
    ("CHR_05", "ツバキ", "老舗の和菓子屋に生まれた三味線の名手。\n古い旋律と新しいリズムを\n結びつける新しい曲づくりに毎日夢中になっている。"),
    ("CHR_06", "リッカ", "雪国からやって来たクールなベーシスト。\n口数は少ないが、低音で語る\nグルーヴはバンドの頼れる心臓そのもの。"),
    ("CHR_07", "ノエル", "街角の時計塔に住むと噂される不思議な少女。\n\n鐘の音に合わせて歌うと、\n聴いた人の願いがひとつ叶うと言われている。"),
    ("CHR_08", "アサギ", "海辺の町で育ったドラマー。\n波の音でリズムを覚えたと言い張る。\n夏フェスの常連で、日焼け止めが手放せない。"),
    ("CHR_10", "ヒイロ", "燃えるような熱いギターソロが持ち味の情熱家。\n負けず嫌いで、\nランキングの順位を毎朝いちばんに確かめている。"),
    ("CHR_C_01", "マロン", "ゲームセンターの看板娘として働く元気な店員。\nお客さんのハイスコアを\nこっそり全部覚えているという噂がある。"),
    ("CHR_C_02", "ピコ", "遠い星から電波に乗って届いた小さな\n不思議なマスコット。\n電子音で話すが、\nなぜかみんなには関西弁に聞こえる。"),
]

DEARNESS = ["CHR_01", "CHR_02", "CHR_03", "CHR_04", "CHR_05", "CHR_06", "CHR_07", "CHR_08",
            "CHR_10", "CHR_C_02"]


def months(newest, oldest):
    """Month texts from newest back to oldest, both included, as (year, month) pairs."""
    year, month = newest
    out = []
    while (year, month) >= oldest:
        out.append(f"{year:04d}/{month:02d}")
        year, month = (year, month - 1) if month > 1 else (year - 1, 12)
    return out


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def envelope(response):
    return {"responseCode": 200, "responseMessage": "OK", "response": response}


def songs():
    out = []
    for line in SONGS.strip().splitlines():
        number, genre, chart_set, title = line.split("|", 3)
        song_id = "M" + number
        out.append({
            "id": song_id,
            "name": title,
            "charts": [{"id": f"{song_id}_{d}", "name": GRADES[d][1]}
                       for d in CHART_SETS[chart_set]],
            "genre": {"id": f"G{int(genre):03d}", "label": GENRES[int(genre)]},
        })
    return out


def ranking_catalogue():
    labels = dict((cid, label) for cid, label, _ in CHARACTERS)
    return compact(envelope({
        "newreleaseScore": ["2080/12"] + months((2024, 11), (2022, 3)) + ["2022/01"],
        "monthlyScore": months((2024, 11), (2021, 11)),
        "difficultyScore": [{"id": "all", "name": "ALL"}]
                           + [{"id": i, "name": n} for i, n in GRADES],
        "genreScore": [{"id": f"G{i:03d}", "name": n} for i, n in enumerate(GENRES)],
        "eventTotalScore": [{"id": i, "name": n} for i, n in EVENTS],
        "stageScore": songs(),
        "stagePlay": months((2024, 12), (2021, 11)),
        "characterDearness": [{"id": cid, "name": labels[cid]} for cid in DEARNESS],
    }))


def character_catalogue():
    return compact(envelope({
        cid: {
            "characterId": cid,
            "introductionId": "TXT_CHR_Introduction_" + cid[len("CHR_"):],
            "introduction": intro,
            "label": label,
        }
        for cid, label, intro in CHARACTERS
    }))


def main():
    args = sys.argv[1:]
    if "-h" in args or "--help" in args:
        print(__doc__.strip("\n"))
        return 0
    for arg in args:
        if arg.startswith("-"):
            print(f"gen-documents.py: unknown option {arg} (see --help)", file=sys.stderr)
            return 2
    if len(args) > 1:
        print("gen-documents.py: takes one directory at most (see --help)", file=sys.stderr)
        return 2
    root = pathlib.Path(args[0]) if args else pathlib.Path(__file__).resolve().parent.parent / "assets"
    for name, text in (("ranking-catalogue.json", ranking_catalogue()),
                       ("character-catalogue.json", character_catalogue())):
        data = text.encode("utf-8")
        (root / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
