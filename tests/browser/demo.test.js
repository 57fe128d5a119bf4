// Walks through the demo page in headless Chromium, the way a player would,
// once on a desktop screen and once on a phone:
//   node demo.test.js BASE_URL ARTIFACT_DIR
// Prints one line per step and a closing "N passed, N failed"; exits non-zero
// when a step fails. Every page visited is checked for its layout (nothing
// sticks out of its card, nothing scrolls sideways) and saved as a screenshot
// named after the screen and the page. Requests to other hosts (the page
// shell's public libraries and fonts) are refused, so the run needs no network.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const [base, artifacts] = process.argv.slice(2);
if (!base || !artifacts) {
  console.error("usage: node demo.test.js BASE_URL ARTIFACT_DIR");
  process.exit(2);
}

const PLAYER = "ステラ☆ルミナ";
const MARKUP_NAME = "<星屑>ライダー";
const STEP_TIMEOUT = 15000;
// Stands in for the icon font where a step lets the page have one: any font
// file serves, as only its loading counts.
const STAND_IN_FONT = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const SCREENS = [
  { name: "desktop", width: 1280, height: 900 },
  { name: "phone", width: 390, height: 844 },
];
// The boxes that frame content: whatever lies inside one must stay inside it.
const CARDS = [
  ".login-box", ".form-group", ".header", ".footer", ".nav", ".container-main", ".playerBox",
  ".top-menu__link", ".ranking-tabs", ".ranking-selectors", ".myRank", ".ranking-table__row",
  ".pagination-lumetra", ".characters__card", ".mission-item", ".degree-item",
  ".playerProfile__list-item",
];
// Tile grids that must use the whole width of their list.
const GRIDS = [[".top-menu", ".top-menu__item"], [".characters__list", ".characters__list-item"]];

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// A page that works but looks wrong: the walk goes on after one.
class LayoutError extends Error {}

function looks(condition, message) {
  if (!condition) throw new LayoutError(message);
}

async function texts(locator) {
  return (await locator.allTextContents()).map((text) => text.trim());
}

function range(first, last) {
  return Array.from({ length: last - first + 1 }, (_, i) => String(first + i));
}

async function rankColumn(page) {
  return texts(page.locator(".ranking-table__row .ranking-table__rank"));
}

// What is wrong with the page's layout, as lines: the page scrolling
// sideways, an element outside the card that holds it (or a card that scrolls
// its content), a tile grid that leaves the end of its rows empty, page left
// under the footer. Runs in the page.
function layoutProblems({ cards, grids }) {
  const problems = [];
  const name = (node) => [node.tagName.toLowerCase(), ...node.classList].join(".");
  const shown = (rect) => rect.width > 0 && rect.height > 0;
  const span = (rect) => `${Math.round(rect.left)}–${Math.round(rect.right)}`;
  const inside = (rect, box) => rect.left >= box.left - 1 && rect.right <= box.right + 1 &&
    rect.top >= box.top - 1 && rect.bottom <= box.bottom + 1;
  const page = document.scrollingElement;
  if (page.scrollWidth > page.clientWidth) {
    problems.push(`the page scrolls sideways (${page.scrollWidth}px wide in ${page.clientWidth}px)`);
  }
  for (const card of document.querySelectorAll(cards.join(","))) {
    const box = card.getBoundingClientRect();
    if (!shown(box)) continue;
    if (card.scrollWidth > card.clientWidth + 1) {
      problems.push(`${name(card)} scrolls its content sideways (${card.scrollWidth}px in ${card.clientWidth}px)`);
    }
    const out = Array.from(card.querySelectorAll("*")).find((child) => {
      const rect = child.getBoundingClientRect();
      return shown(rect) && !inside(rect, box);
    });
    if (out) {
      problems.push(`${name(out)} sticks out of ${name(card)} (${span(out.getBoundingClientRect())} in ${span(box)})`);
    }
  }
  for (const [list, item] of grids) {
    for (const grid of document.querySelectorAll(list)) {
      const rights = Array.from(grid.querySelectorAll(item), (tile) => tile.getBoundingClientRect().right);
      const end = grid.getBoundingClientRect().right;
      const reach = Math.max(...rights);
      if (rights.length && reach < end - 1) problems.push(`${name(grid)} leaves ${Math.round(end - reach)}px at the end of its rows empty`);
    }
  }
  const footer = document.querySelector(".footer");
  if (footer) {
    const gap = page.scrollHeight - (footer.getBoundingClientRect().bottom + page.scrollTop);
    if (gap > 1) problems.push(`${Math.round(gap)}px of page under the footer`);
  }
  return problems.slice(0, 5);
}

// Pages made here, each with what the layout check must find on it: nothing
// on the first, a fault on each of the others.
const LAYOUT_FIXTURES = [
  ['<div style="display:flex;flex-direction:column;min-height:100vh"><div class="login-box" style="width:300px">' +
    '<input style="width:200px"></div><div class="footer" style="margin-top:auto">-</div></div>', null],
  ['<div style="width:600px">-</div>', /^the page scrolls sideways/],
  ['<div class="login-box" style="width:300px"><input style="width:320px"></div>', /^input sticks out of div\.login-box/],
  ['<ul class="ranking-tabs" style="display:flex;overflow:hidden;width:300px"><li style="flex:none;width:400px">-</li></ul>',
    /^ul\.ranking-tabs scrolls its content sideways/],
  ['<ul class="top-menu" style="display:flex;flex-wrap:wrap;width:300px;margin:0;padding:0">' +
    '<li class="top-menu__item" style="width:160px">-</li><li class="top-menu__item" style="width:160px">-</li></ul>',
  /^ul\.top-menu leaves 140px at the end of its rows empty$/],
  ['<div class="footer">-</div><div style="height:2000px"></div>', /^2000px of page under the footer$/],
];

async function checkLayoutCheck(browser) {
  const page = await browser.newPage({ viewport: { width: 390, height: 844 } });
  try {
    for (const [html, fault] of LAYOUT_FIXTURES) {
      await page.setContent(`<!DOCTYPE html><body style="margin:0">${html}</body>`);
      const problems = await page.evaluate(layoutProblems, { cards: CARDS, grids: GRIDS });
      const found = fault ? problems.some((problem) => fault.test(problem)) : problems.length === 0;
      check(found, `on ${html} it found [${problems.join("; ")}]`);
    }
  } finally {
    await page.close();
  }
}

// With the icon font declared (as its public stylesheet does, whose checksum
// no stand-in would match) and its file answered, the reward marker is the
// font's gift glyph again.
async function checkIconFont(browser) {
  const fontUrl = "https://fonts.invalid/icons.ttf";
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(base + "/")) return route.continue();
    if (url === fontUrl) return route.fulfill({ contentType: "font/ttf", body: readFileSync(STAND_IN_FONT) });
    return route.abort();
  });
  await context.addInitScript((url) => {
    document.fonts.add(new FontFace("Font Awesome 5 Free", `url(${url})`, { weight: "900" }));
  }, fontUrl);
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT);
    await page.goto(base + "/");
    await page.locator(".nav-link", { hasText: "ミッション" }).click();
    await page.locator(".mission-item__reward").first().waitFor();
    const markerIsGlyph = () =>
      getComputedStyle(document.querySelector(".mission-item__reward"), "::before").content === '"\uf06b"';
    await page.waitForFunction(markerIsGlyph).catch(async () => {
      const marker = await page.locator(".mission-item__reward").first().evaluate((reward) =>
        getComputedStyle(reward, "::before").content);
      throw new Error(`the reward marker stays ${marker}`);
    });
  } finally {
    await context.close();
  }
}

// Without the player's icon picture, the avatar circle shows the first letter
// of the name.
async function checkMissingIcon(browser) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(base + "/mypage-web2/assets/images/icon/")) return route.fulfill({ status: 404, body: "" });
    return url.startsWith(base + "/") ? route.continue() : route.abort();
  });
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT);
    await page.goto(base + "/");
    const initial = page.locator(".playerBox-icon .playerBox-icon__initial");
    await initial.waitFor();
    check((await initial.textContent()) === Array.from(PLAYER)[0], `the avatar shows "${await initial.textContent()}"`);
    check(await page.locator(".playerBox-icon img").count() === 0, "the broken picture stays");
    await page.screenshot({ path: join(artifacts, "top-without-icon.png") });
  } finally {
    await context.close();
  }
}

// Checks the page's layout and keeps a screenshot of it as SCREEN-NAME.png.
async function looksRight(page, screen, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifacts, `${screen.name}-${name}.png`) });
  const problems = await page.evaluate(layoutProblems, { cards: CARDS, grids: GRIDS });
  if (problems.length) throw new LayoutError(problems.join("; "));
}

async function waitForFirstRank(page, rank) {
  await page.locator(".ranking-table__row").first().locator(".ranking-table__rank").filter({ hasText: new RegExp(`^${rank}$`) }).waitFor();
}

const steps = [
  ["the site root leads to the page with the player's name", async (page, screen) => {
    const reply = await page.goto(base + "/");
    check(reply && reply.status() === 200, `page answered ${reply && reply.status()}`);
    check(page.url() === base + "/mypage-web2/?news=1", `ended at ${page.url()}`);
    await page.locator(".playerBox-name").filter({ hasText: PLAYER }).waitFor();
    await page.locator(".header-player__name").filter({ hasText: PLAYER }).waitFor();
    await looksRight(page, screen, "top");
  }],
  ["the avatar circle shows the player's picture", async (page) => {
    const sizes = await page.locator(".playerBox-icon img").evaluateAll((pictures) =>
      Promise.all(pictures.map((img) => img.decode().then(() => img.naturalWidth, () => 0))));
    looks(sizes.length === 1 && sizes[0] > 0, `avatar pictures of widths [${sizes.join(",")}]`);
  }],
  ["a screen taller than the page shows the footer at the bottom", async (page, screen) => {
    await page.setViewportSize({ width: screen.width, height: 1600 });
    try {
      await looksRight(page, { name: `${screen.name}-tall` }, "top");
    } finally {
      await page.setViewportSize({ width: screen.width, height: screen.height });
    }
  }],
  ["a ranking opens on its first page with the player's own rank", async (page, screen) => {
    await page.locator(".nav-link", { hasText: "ランキング" }).click();
    await waitForFirstRank(page, 1);
    check(new URL(page.url()).pathname === "/mypage-web2/rankings", `at ${page.url()}`);
    const ranks = await rankColumn(page);
    check(JSON.stringify(ranks) === JSON.stringify(range(1, 50)), `ranks ${ranks.join(",")}`);
    const info = await page.locator(".pagination-lumetra__info").textContent();
    check(info === "1–50 / 1,234件", `info "${info}"`);
    await page.locator(".myRank-rank").filter({ hasText: "77" }).waitFor();
    // A name made of markup characters shows as the text it is.
    const third = await page.locator(".ranking-table__row").nth(2).locator(".ranking-table__name").textContent();
    check(third === MARKUP_NAME, `rank 3 shows "${third}"`);
    await looksRight(page, screen, "ranking");
  }],
  ["every ranking tab is in view", async (page) => {
    const tabs = page.locator(".ranking-tabs__link");
    check(await tabs.count() === 7, `${await tabs.count()} tabs`);
    for (const tab of await tabs.all()) {
      const shown = await tab.evaluate((link) => {
        const rect = link.getBoundingClientRect();
        return rect.left >= 0 && rect.right <= document.documentElement.clientWidth &&
          document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2) === link;
      });
      looks(shown, `the tab "${await tab.textContent()}" is out of view`);
    }
  }],
  ["the next page shows ranks 51 to 100 and marks the player", async (page) => {
    await page.locator(".pagination-lumetra__next").click();
    await waitForFirstRank(page, 51);
    const ranks = await rankColumn(page);
    check(JSON.stringify(ranks) === JSON.stringify(range(51, 100)), `ranks ${ranks.join(",")}`);
    const info = await page.locator(".pagination-lumetra__info").textContent();
    check(info === "51–100 / 1,234件", `info "${info}"`);
    const mine = page.locator(".ranking-table__row.is-me");
    await mine.first().waitFor();
    check(await mine.count() === 1, "one row is the player's");
    check((await mine.locator(".ranking-table__rank").textContent()) === "77", "the player's row is rank 77");
    check(await page.locator(".pagination-lumetra__prev").isEnabled(), "previous is enabled");

  }],
  ["another category and key load their own ranking", async (page, screen) => {
    await page.locator(".ranking-tabs__link", { hasText: "楽曲" }).click();
    await page.locator(".ranking-selectors__item").nth(1).waitFor();
    const song = page.locator(".ranking-select").first();
    await song.selectOption("M002");
    await page.locator(".ranking-select").nth(1).selectOption("M002_4");
    await page.locator(".ranking-table, .ranking-table__empty").first().waitFor();
    await page.locator(".myRank-label").waitFor();
    check(await page.locator(".form-error").count() === 0, "no request failed");
    await looksRight(page, screen, "ranking-song");
  }],
  ["the character list shows every character", async (page, screen) => {
    await page.locator(".nav-link", { hasText: "キャラクター" }).click();
    await page.locator(".characters__list-item").first().waitFor();
    check(new URL(page.url()).pathname === "/mypage-web2/characters", `at ${page.url()}`);
    const names = await texts(page.locator(".characters__card-name"));
    check(names.length === 11 && names[0] === "ルミナ", `characters ${names.join(",")}`);
    await looksRight(page, screen, "characters");
  }],
  ["the missions show their rewards with a marker the page can draw", async (page, screen) => {
    await page.locator(".nav-link", { hasText: "ミッション" }).click();
    await page.locator(".mission-item").first().waitFor();
    const markers = await page.locator(".mission-item__reward").evaluateAll((rewards) =>
      rewards.map((reward) => getComputedStyle(reward, "::before").content));
    check(markers.length === 4, `${markers.length} rewards`);
    // The icon font is not reachable here, so a private-use glyph would be an empty box.
    const missing = markers.filter((marker) => /[\ue000-\uf8ff]/u.test(marker));
    looks(missing.length === 0, `reward markers ${missing.join(",")} need the icon font`);
    await looksRight(page, screen, "missions");
  }],
  ["the profile lists the degrees with their conditions in Japanese", async (page, screen) => {
    await page.locator(".nav-link", { hasText: "プロフィール" }).click();
    await page.locator(".degree-list").nth(2).waitFor();
    const conditions = await texts(page.locator(".degree-item__condition"));
    check(conditions.length === 30, `${conditions.length} conditions`);
    const latin = conditions.filter((text) => /[A-Za-z_]/.test(text));
    looks(latin.length === 0, `conditions with ids in them: ${latin.slice(0, 3).join(" / ")}`);
    await looksRight(page, screen, "profile");
  }],
  ["logging out leads to the login page", async (page, screen) => {
    await page.locator(".menu-logout").click();
    await page.waitForURL(base + "/mypage-web2/login");
    await page.locator(".login-box").waitFor();
    const gate = await page.request.get(base + "/mypage-web2/", { maxRedirects: 0 });
    check(gate.status() === 302, `page gate answers ${gate.status()} after logout`);
    await looksRight(page, screen, "login");
  }],
  ["logging in shows the page again", async (page) => {
    await page.locator("input[name=playerId]").fill("LM-2024-0077");
    await page.locator("input[name=password]").fill("demo&<pass>");
    await page.locator(".login-button").click();
    await page.waitForURL(base + "/mypage-web2/");
    await page.locator(".playerBox-name").filter({ hasText: PLAYER }).waitFor();
  }],
];

// Runs the steps on a screen of the given size; a step that fails for more
// than its looks skips the rest.
async function walk(browser, screen) {
  const viewport = { width: screen.width, height: screen.height };
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport });
  await context.route("**/*", (route) =>
    route.request().url().startsWith(base + "/") ? route.continue() : route.abort());
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`script error: ${error.message}`));
  page.on("response", (reply) => {
    const url = reply.url();
    if (url.startsWith(base + "/") && reply.status() >= 400 && !url.endsWith("/favicon.ico")) {
      problems.push(`${reply.status()} for ${url}`);
    }
  });
  page.on("requestfailed", (request) => {
    if (request.url().startsWith(base + "/")) problems.push(`no answer for ${request.url()}`);
  });

  let passed = 0;
  let failed = 0;
  let broken = false;
  for (const [name, step] of steps) {
    const label = `${name} (${screen.width}×${screen.height})`;
    try {
      if (broken) throw new Error("skipped after an earlier failure");
      await step(page, screen);
      check(problems.length === 0, problems.join("; "));
      passed++;
      console.log(`ok   ${label}`);
    } catch (error) {
      failed++;
      broken ||= !(error instanceof LayoutError);
      console.log(`FAIL ${label}: ${error.message.split("\n")[0]}`);
    }
  }
  await page.screenshot({ path: join(artifacts, `${screen.name}-final.png`) });
  await context.close();
  return { passed, failed };
}

async function main() {
  mkdirSync(artifacts, { recursive: true });
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  let passed = 0;
  let failed = 0;
  try {
    const once = async (name, action) => {
      try {
        await action(browser);
        passed++;
        console.log(`ok   ${name}`);
      } catch (error) {
        failed++;
        console.log(`FAIL ${name}: ${error.message.split("\n")[0]}`);
      }
    };
    await once("the layout check finds each fault on pages made for it", checkLayoutCheck);
    for (const screen of SCREENS) {
      const counts = await walk(browser, screen);
      passed += counts.passed;
      failed += counts.failed;
    }
    await once("where the icon font loads, the reward marker is its glyph", checkIconFont);
    await once("without the icon picture, the avatar shows the name's first letter", checkMissingIcon);
  } finally {
    await browser.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
  console.log(`FAIL browser: ${error.message}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
});
