/*
 * Stand-in my-page client for the demo: plain JavaScript, no build step and no
 * library. It renders into #wrapper with the classes of the built-in
 * stylesheet and talks to the program's API the way the real client does.
 * Every text from the server goes into the page through textContent, never as
 * markup. The few rules it adds to the stylesheet (STYLES) make the page look
 * right without the public libraries and fonts that the page shell asks for,
 * which an offline machine cannot load.
 */
(function () {
  "use strict";

  var BASE = "/mypage-web2";
  var API = BASE + "/api";
  var PAGE_SIZE = 50;
  var DEGREE_CATEGORIES = [
    { id: "play", label: "プレイ" },
    { id: "event", label: "イベント" },
    { id: "collection", label: "コレクション" }
  ];
  var RANKING_CATEGORIES = [
    { id: "monthly-score", label: "月間", list: "monthlyScore", kind: "month" },
    { id: "newrelease-score", label: "新曲", list: "newreleaseScore", kind: "month" },
    { id: "difficulty-score", label: "難易度", list: "difficultyScore", kind: "named" },
    { id: "genre-score", label: "ジャンル", list: "genreScore", kind: "named" },
    { id: "event-total-score", label: "イベント", list: "eventTotalScore", kind: "named" },
    { id: "stage-score", label: "楽曲", list: "stageScore", kind: "stage" },
    { id: "character-dearness", label: "親愛度", list: "characterDearness", kind: "named" }
  ];
  var PAGES = [
    { path: BASE + "/", label: "トップ", render: renderTop },
    { path: BASE + "/rankings", label: "ランキング", render: renderRankings },
    { path: BASE + "/characters", label: "キャラクター", render: renderCharacters },
    { path: BASE + "/missions", label: "ミッション", render: renderMissions },
    { path: BASE + "/player/profile", label: "プロフィール", render: renderProfile }
  ];

  // What the page would otherwise take from the component library (border-box
  // sizing, no top margins), then the frame and boxes of this client: the
  // footer ends the page above the navigation bar, the ranking tabs wrap
  // instead of scrolling out of sight, character cards of a row are alike, the
  // profile's player box lines up with the list under it, the logout button
  // fits a phone, the avatar can show initials, and the reward marker is a
  // plain star where the icon font is missing. Below 767px the sizes that the
  // stylesheet keeps in pixels follow the phone's width (vw = pixels / 6.4),
  // and below 500px the character cards come two to a row.
  var STYLES = [
    "*, *::before, *::after { box-sizing: border-box; }",
    "p, ul, dl { margin-top: 0; margin-bottom: 1rem; }",
    "h1, h2 { margin-top: 0; margin-bottom: .5rem; }",
    "#wrapper, .visual, .visual-inner { display: flex; flex-direction: column; }",
    ".visual, .visual-inner, .container-main { flex: 1 0 auto; }",
    ".visual-inner { padding-bottom: 0; }",
    ".ranking-tabs { flex-wrap: wrap; justify-content: center; margin: 0 0 20px; padding: 0; overflow: visible; }",
    ".ranking-tabs__item { margin: 0 5px 10px; }",
    ".ranking-table__name { display: block; }",
    ".characters__list-item { display: flex; }",
    ".characters__card { flex: 1; }",
    ".characters__card .character-intro { margin: 0; padding: 0 16px 16px; font-size: 17px; line-height: 1.7; }",
    ".playerProfile .playerBox { margin: 0; }",
    ".mission-item__reward { margin: 10px 0 0; }",
    ".footer .menu-logout { width: auto; margin: 0; padding: 12px 56px; }",
    ".playerBox-icon__initial { display: flex; align-items: center; justify-content: center; height: 100%;" +
      " color: #6a4cff; font-size: 64px; font-weight: 700; }",
    "html:not(.has-icon-font) .mission-item__reward::before { content: \"\\2605\"; font-family: inherit; }",
    "@media screen and (max-width: 767px) {",
    "  .playerBox { padding: 3.75vw; }",
    "  .playerBox-icon { width: 22.5vw; height: 22.5vw; margin-right: 3.75vw; }",
    "  .playerBox-icon__initial { font-size: 10vw; }",
    "  .playerBox-degree, .playerBox-id, .playerBox-stats__item { font-size: 2.8125vw; }",
    "  .playerBox-name { font-size: 5.3125vw; }",
    "  .playerBox-stats__item { white-space: nowrap; }",
    "  .playerBox-stats__value { font-size: 4.0625vw; }",
    "  .ranking-tabs__item { margin: 0 0.78125vw 1.5625vw; }",
    "  .ranking-tabs__link { padding: 1.5625vw 3.125vw; font-size: 3.125vw; }",
    "  .ranking-table__head th { padding: 1.25vw 1.875vw; font-size: 2.8125vw; white-space: nowrap; }",
    "  .ranking-table__row td { padding: 2.5vw 1.875vw; }",
    "  .ranking-table__degree { font-size: 2.5vw; }",
    "  .myRank { padding: 2.5vw 3.125vw; }",
    "  .myRank-label { margin-right: 2.5vw; font-size: 2.5vw; white-space: nowrap; }",
    "  .myRank-rank { font-size: 4.6875vw; white-space: nowrap; }",
    "  .myRank-rank small { font-size: 2.8125vw; }",
    "  .myRank-score { font-size: 4.375vw; }",
    "  .characters__card-name { font-size: 3.4375vw; }",
    "  .characters__card .character-intro { padding: 0 2.5vw 2.5vw; font-size: 2.8125vw; }",
    "  .mission-term, .mission-item__reward, .degree-item__condition { font-size: 2.8125vw; }",
    "  .degree-item { padding: 2.5vw 3.125vw; font-size: 3.4375vw; }",
    "}",
    "@media screen and (max-width: 499px) {",
    "  .characters__list-item { width: 50%; }",
    "}"
  ].join("\n");

  var root = document.getElementById("wrapper");
  var user = null;
  var catalogue = null;

  // ------------------------------------------------------------ helpers

  // el("p", "a b", child, ...): children are nodes or texts (texts become text nodes).
  function el(tag, className) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    for (var i = 2; i < arguments.length; i++) {
      var child = arguments[i];
      if (child === null || child === undefined) continue;
      node.appendChild(typeof child === "object" ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  function number(value) {
    return typeof value === "number" ? value.toLocaleString("ja-JP") : "-";
  }

  // A text with line feeds, as lines separated by <br>.
  function lines(text) {
    var span = el("span");
    String(text).split("\n").forEach(function (line, index) {
      if (index) span.appendChild(el("br"));
      span.appendChild(document.createTextNode(line));
    });
    return span;
  }

  function addStyles() {
    var style = el("style", null, STYLES);
    document.head.appendChild(style);
  }

  // The icon font comes from a public server; once it is there, its glyphs
  // replace the text markers.
  function watchIconFont() {
    if (!document.fonts) return;
    document.fonts.load('900 1em "Font Awesome 5 Free"', "\uf06b").then(function (faces) {
      if (faces.some(function (face) {
        return face.status === "loaded";
      })) {
        document.documentElement.classList.add("has-icon-font");
      }
    }, function () {});
  }

  function errorBox(error) {
    return el("p", "form-error", "読み込みに失敗しました: " + error.message);
  }

  // The "response" member of an API reply; a refused request, a broken
  // connection or a body that is no envelope all reject.
  function api(path, options) {
    return fetch(API + path, Object.assign({ credentials: "same-origin" }, options))
      .then(function (reply) {
        if (!reply.ok) throw new Error("HTTP " + reply.status + " " + path);
        return reply.text();
      })
      .then(function (text) {
        var document;
        try {
          document = JSON.parse(text);
        } catch (_) {
          throw new Error("JSONではない応答 " + path);
        }
        if (!document || document.responseCode !== 200) throw new Error("エラー応答 " + path);
        return document.response;
      });
  }

  function navigate(path) {
    history.pushState(null, "", path);
    render();
  }

  function routeLink(path, className, label) {
    var link = el("a", className, label);
    link.href = path;
    link.addEventListener("click", function (event) {
      event.preventDefault();
      navigate(path);
    });
    return link;
  }

  function loadUser() {
    if (!user) user = api("/user");
    return user;
  }

  function loadCatalogue() {
    if (!catalogue) catalogue = api("/rankings/info");
    return catalogue;
  }

  // ------------------------------------------------------------ frame

  function frame(page, content) {
    var name = el("span", "header-player__name", "…");
    loadUser().then(function (player) {
      name.textContent = player.playerName;
    }, function () {
      name.textContent = "";
    });
    var logout = el("button", "menu-logout", "ログアウト");
    logout.type = "button";
    logout.addEventListener("click", logOut);

    var items = PAGES.map(function (entry) {
      var link = routeLink(entry.path, "nav-link" + (entry === page ? " is-active" : ""), entry.label);
      return el("li", "nav-item", link);
    });
    var header = el("header", "header", routeLink(BASE + "/", "header-logo", "Lumetra"),
      el("div", "header-menu", el("div", "header-player", name)));
    var nav = el("nav", "nav", el("ul", "nav-list", ...items));
    var footer = el("footer", "footer",
      el("ul", "footer-links", el("li", "footer-links__item", logout)),
      el("p", "footer-copyright", "Lumetra My Page デモ"));
    clear(root).appendChild(el("div", "visual", el("div", "visual-inner",
      header, el("main", "container-main", el("h1", "page-title", page.label), content), footer), nav));
  }

  function logOut() {
    api("/logout").then(function () {
      location.href = BASE + "/";
    }, function (error) {
      root.insertBefore(errorBox(error), root.firstChild);
    });
  }

  // ------------------------------------------------------------ pages

  // The player's icon picture, or the first letter of the name where the
  // picture cannot be had.
  function avatar(player) {
    var icon = el("div", "playerBox-icon");
    var initial = function () {
      clear(icon).appendChild(el("span", "playerBox-icon__initial", Array.from(player.playerName || "?")[0]));
    };
    if (!player.iconId) {
      initial();
      return icon;
    }
    var picture = el("img");
    picture.alt = "";
    picture.addEventListener("error", initial);
    picture.src = BASE + "/assets/images/icon/" + encodeURIComponent(player.iconId) + ".png";
    icon.appendChild(picture);
    return icon;
  }

  function playerBox(player) {
    var icon = avatar(player);
    var degree = player.degree && player.degree.name;
    return el("section", "playerBox", icon,
      el("div", "playerBox-body",
        el("p", "playerBox-degree", degree || ""),
        el("h2", "playerBox-name", player.playerName),
        el("p", "playerBox-id", "ID: " + player.playerId),
        el("ul", "playerBox-stats",
          el("li", "playerBox-stats__item", "レベル ", el("span", "playerBox-stats__value", number(player.level))),
          el("li", "playerBox-stats__item", "プレイ回数 ",
            el("span", "playerBox-stats__value", number(player.playCount))))));
  }

  function renderTop(content) {
    var menu = el("ul", "top-menu", ...PAGES.slice(1).map(function (entry) {
      return el("li", "top-menu__item", routeLink(entry.path, "top-menu__link", entry.label));
    }));
    var box = el("div");
    content.appendChild(box);
    content.appendChild(el("div", "top-section", menu));
    loadUser().then(function (player) {
      box.appendChild(playerBox(player));
    }, function (error) {
      box.appendChild(errorBox(error));
    });
  }

  function renderProfile(content) {
    var box = el("div", "playerProfile");
    content.appendChild(box);
    Promise.all([loadUser(), api("/user-name"), api("/user-icon")]).then(function (replies) {
      var icons = replies[2].icons || [];
      var current = icons.filter(function (icon) {
        return icon.id === replies[2].iconId;
      })[0];
      box.appendChild(playerBox(replies[0]));
      box.appendChild(el("dl", "playerProfile__list",
        el("div", "playerProfile__list-item", el("dt", "playerProfile__list-label", "プレイヤー名"),
          el("dd", "playerProfile__list-value", replies[1].playerName)),
        el("div", "playerProfile__list-item", el("dt", "playerProfile__list-label", "アイコン"),
          el("dd", "playerProfile__list-value", current ? current.name : replies[2].iconId))));
    }, function (error) {
      box.appendChild(errorBox(error));
    });
    DEGREE_CATEGORIES.forEach(function (category) {
      var section = el("section", "degree", el("h2", "title-small", "称号: " + category.label));
      content.appendChild(section);
      api("/user-degree?category=" + encodeURIComponent(category.id)).then(function (reply) {
        section.appendChild(el("ul", "degree-list", ...(reply.degrees || []).map(function (degree) {
          return el("li", "degree-item degree-rarity-" + degree.rarity + (degree.acquired ? "" : " is-locked"),
            el("span", "degree-item__name", degree.name),
            el("span", "degree-item__condition", degree.condition));
        })));
      }, function (error) {
        section.appendChild(errorBox(error));
      });
    });
  }

  function renderMissions(content) {
    var box = el("div", "mission");
    content.appendChild(box);
    api("/user-mission").then(function (reply) {
      var missions = reply.missions || [];
      box.appendChild(el("p", "mission-term", reply.term || ""));
      if (!missions.length) {
        box.appendChild(el("p", "mission-empty", "ミッションはありません"));
        return;
      }
      box.appendChild(el("ul", "mission-list", ...missions.map(function (mission) {
        var ratio = mission.goal > 0 ? Math.min(1, mission.progress / mission.goal) : 0;
        var bar = el("div", "mission-progress__bar");
        bar.style.width = Math.round(ratio * 100) + "%";
        return el("li", "mission-item" + (ratio >= 1 ? " is-cleared" : ""),
          el("div", "mission-item__body",
            el("p", "mission-item__title", mission.title),
            el("div", "mission-progress", bar),
            el("p", "mission-item__reward", "報酬: " + mission.reward)),
          el("p", "mission-item__count", number(mission.progress) + " / " + number(mission.goal)));
      })));
    }, function (error) {
      box.appendChild(errorBox(error));
    });
  }

  function renderCharacters(content) {
    var box = el("div", "characters");
    content.appendChild(box);
    api("/user-character").then(function (reply) {
      var characters = Object.keys(reply).map(function (id) {
        return reply[id];
      });
      if (!characters.length) {
        box.appendChild(el("p", "characters-empty", "キャラクターがいません"));
        return;
      }
      box.appendChild(el("ul", "characters__list", ...characters.map(function (character) {
        return el("li", "characters__list-item",
          el("div", "characters__card",
            el("p", "characters__card-name", character.label),
            el("p", "character-intro", lines(character.introduction))));
      })));
    }, function (error) {
      box.appendChild(errorBox(error));
    });
  }

  // ------------------------------------------------------------ rankings

  function monthLabel(text) {
    var parts = text.split("/");
    return parts[0] + "年" + Number(parts[1]) + "月";
  }

  function selector(label, options, value, onChange) {
    var select = el("select", "ranking-select", ...options.map(function (option) {
      var node = el("option", null, option.label);
      node.value = option.value;
      return node;
    }));
    select.value = value;
    select.addEventListener("change", function () {
      onChange(select.value);
    });
    return el("div", "ranking-selectors__item", el("label", "ranking-selectors__label", label), select);
  }

  function renderRankings(content) {
    var state = { category: RANKING_CATEGORIES[0], key: null, song: null, page: 1, request: 0 };
    var tabs = el("ul", "ranking-tabs");
    var selectors = el("div", "ranking-selectors");
    var myRank = el("div", "myRank");
    var table = el("div", "ranking-body");
    var pagination = el("div", "pagination-lumetra");
    content.appendChild(el("section", "ranking", tabs, selectors, myRank, table, pagination));

    loadCatalogue().then(function (info) {
      drawTabs(info);
      choose(info, state.category);
    }, function (error) {
      table.appendChild(errorBox(error));
    });

    function drawTabs(info) {
      clear(tabs);
      RANKING_CATEGORIES.forEach(function (category) {
        var link = el("a", "ranking-tabs__link" + (category === state.category ? " is-active" : ""), category.label);
        link.href = "#" + category.id;
        link.addEventListener("click", function (event) {
          event.preventDefault();
          choose(info, category);
        });
        tabs.appendChild(el("li", "ranking-tabs__item", link));
      });
    }

    function choose(info, category) {
      var list = info[category.list] || [];
      state.category = category;
      state.page = 1;
      if (category.kind === "month") {
        state.key = list[0] || "";
      } else if (category.kind === "stage") {
        state.song = list[0] || null;
        state.key = state.song && state.song.charts.length ? state.song.charts[0].id : "";
      } else {
        state.key = list[0] ? list[0].id : "";
      }
      drawTabs(info);
      drawSelectors(info);
      load();
    }

    function drawSelectors(info) {
      var list = info[state.category.list] || [];
      var kind = state.category.kind;
      clear(selectors);
      if (kind === "month") {
        selectors.appendChild(selector("月", list.map(function (month) {
          return { value: month, label: monthLabel(month) };
        }), state.key, function (value) {
          state.key = value;
          state.page = 1;
          load();
        }));
      } else if (kind === "stage") {
        selectors.appendChild(selector("楽曲", list.map(function (song) {
          return { value: song.id, label: song.name + "（" + song.genre.label + "）" };
        }), state.song ? state.song.id : "", function (value) {
          state.song = list.filter(function (song) {
            return song.id === value;
          })[0];
          state.key = state.song.charts[0].id;
          state.page = 1;
          drawSelectors(info);
          load();
        }));
        if (state.song) {
          selectors.appendChild(selector("譜面", state.song.charts.map(function (chart) {
            return { value: chart.id, label: chart.name };
          }), state.key, function (value) {
            state.key = value;
            state.page = 1;
            load();
          }));
        }
      } else {
        selectors.appendChild(selector(state.category.label, list.map(function (item) {
          return { value: item.id, label: item.name };
        }), state.key, function (value) {
          state.key = value;
          state.page = 1;
          load();
        }));
      }
    }

    // The key as the routes take it: "2024/11", an id, or "M001/M001_0".
    function routeKey() {
      if (state.category.kind === "stage") return state.song.id + "/" + state.key;
      return state.key;
    }

    function load() {
      var request = ++state.request;
      var path = state.category.id + "/" + routeKey();
      var current = function () {
        return request === state.request;
      };
      clear(table).appendChild(el("p", "spinner-text", "読み込み中…"));
      clear(pagination);
      clear(myRank);
      api("/rankings/" + path + "?page=" + state.page + "&max=" + PAGE_SIZE).then(function (page) {
        if (current()) drawPage(page);
      }, function (error) {
        if (current()) clear(table).appendChild(errorBox(error));
      });
      api("/user-rankings/" + path).then(function (mine) {
        if (current()) drawMyRank(mine);
      }, function (error) {
        if (current()) myRank.appendChild(errorBox(error));
      });
    }

    function drawMyRank(mine) {
      clear(myRank).appendChild(el("span", "myRank-label", "あなたの順位"));
      if (mine.rank === null || mine.rank === undefined) {
        myRank.appendChild(el("span", "myRank-none", "ランク外"));
        return;
      }
      myRank.appendChild(el("span", "myRank-rank", String(mine.rank), el("small", null, "位")));
      myRank.appendChild(el("span", "myRank-score", number(mine.score)));
    }

    function drawPage(page) {
      var data = page.data || [];
      clear(table);
      if (!page.total || !data.length) {
        table.appendChild(el("p", "ranking-table__empty", "ランキングデータがありません"));
        return;
      }
      var me = loadUser();
      table.appendChild(el("table", "ranking-table",
        el("thead", "ranking-table__head", el("tr", null, el("th", "ranking-table__rank", "順位"),
          el("th", "ranking-table__name", "プレイヤー"), el("th", "ranking-table__score", "スコア"))),
        el("tbody", null, ...data.map(function (entry) {
          var medal = ["", " is-gold", " is-silver", " is-bronze"][entry.rank] || "";
          var row = el("tr", "ranking-table__row",
            el("td", "ranking-table__rank" + medal, String(entry.rank)),
            el("td", null, el("span", "ranking-table__name", entry.playerName),
              el("span", "ranking-table__degree", entry.degree)),
            el("td", "ranking-table__score", number(entry.score)));
          me.then(function (player) {
            if (player.playerName === entry.playerName) row.classList.add("is-me");
          }, function () {});
          return row;
        }))));
      drawPagination(page);
    }

    function drawPagination(page) {
      var last = Math.max(1, Math.ceil(page.total / PAGE_SIZE));
      var prev = el("button", "pagination-lumetra__prev", "前へ");
      var next = el("button", "pagination-lumetra__next", "次へ");
      prev.type = next.type = "button";
      prev.disabled = state.page <= 1;
      next.disabled = state.page >= last;
      prev.addEventListener("click", function () {
        state.page -= 1;
        load();
      });
      next.addEventListener("click", function () {
        state.page += 1;
        load();
      });
      clear(pagination).appendChild(prev);
      pagination.appendChild(el("span", "pagination-lumetra__info",
        number(page.from) + "–" + number(page.to) + " / " + number(page.total) + "件"));
      pagination.appendChild(el("span", "pagination-lumetra__pages",
        el("span", "pagination-lumetra__page is-active", String(state.page))));
      pagination.appendChild(next);
    }
  }

  // ------------------------------------------------------------ login

  function renderLogin() {
    var id = el("input", "form-input");
    var password = el("input", "form-input");
    var error = el("p", "form-error is-hidden");
    var button = el("button", "login-button", "ログイン");
    id.name = "playerId";
    id.autocomplete = "username";
    password.name = "password";
    password.type = "password";
    password.autocomplete = "current-password";
    button.type = "submit";
    var form = el("form", null,
      el("div", "form-group", el("label", "form-label", "プレイヤーID", id)),
      el("div", "form-group", el("label", "form-label", "パスワード", password)),
      error, button);
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      button.disabled = true;
      api("/login", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ playerId: id.value, password: password.value })
      }).then(function () {
        location.href = BASE + "/";
      }, function (failure) {
        button.disabled = false;
        error.textContent = "ログインできませんでした: " + failure.message;
        error.classList.remove("is-hidden");
      });
    });
    clear(root).appendChild(el("div", "login", el("div", "login-box",
      el("h1", "login-title", "Lumetra My Page"),
      el("p", "login-text", "プレイヤーIDとパスワードを入力してください"), form)));
  }

  // ------------------------------------------------------------ routing

  function render() {
    var path = location.pathname;
    if (path === BASE + "/login") {
      renderLogin();
      return;
    }
    var page = PAGES.filter(function (entry) {
      return entry.path === path;
    })[0] || PAGES[0];
    var content = el("div", "page-content");
    frame(page, content);
    page.render(content);
    window.scrollTo(0, 0);
  }

  addStyles();
  watchIconFont();
  window.addEventListener("popstate", render);
  render();
})();
