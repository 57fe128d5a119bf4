// Walks through the demo page in headless Chromium, the way a player would:
//   node demo.test.js BASE_URL ARTIFACT_DIR
// Prints one line per step and a closing "N passed, N failed"; exits non-zero
// when a step fails. Requests to other hosts (the page shell's public
// libraries) are refused, so the run needs no network.
import { mkdirSync } from "node:fs";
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

function check(condition, message) {
  if (!condition) throw new Error(message);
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

async function waitForFirstRank(page, rank) {
  await page.locator(".ranking-table__row").first().locator(".ranking-table__rank").filter({ hasText: new RegExp(`^${rank}$`) }).waitFor();
}

const steps = [
  ["the site root leads to the page with the player's name", async (page) => {
    const reply = await page.goto(base + "/");
    check(reply && reply.status() === 200, `page answered ${reply && reply.status()}`);
    check(page.url() === base + "/mypage-web2/?news=1", `ended at ${page.url()}`);
    await page.locator(".playerBox-name").filter({ hasText: PLAYER }).waitFor();
    await page.locator(".header-player__name").filter({ hasText: PLAYER }).waitFor();
  }],
  ["a ranking opens on its first page with the player's own rank", async (page) => {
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
    await page.screenshot({ path: join(artifacts, "ranking-page-1.png") });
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
    await page.screenshot({ path: join(artifacts, "ranking-page-2.png") });
  }],
  ["another category and key load their own ranking", async (page) => {
    await page.locator(".ranking-tabs__link", { hasText: "楽曲" }).click();
    await page.locator(".ranking-selectors__item").nth(1).waitFor();
    const song = page.locator(".ranking-select").first();
    await song.selectOption("M002");
    await page.locator(".ranking-select").nth(1).selectOption("M002_4");
    await page.locator(".ranking-table, .ranking-table__empty").first().waitFor();
    await page.locator(".myRank-label").waitFor();
    check(await page.locator(".form-error").count() === 0, "no request failed");
  }],
  ["the character list shows every character", async (page) => {
    await page.locator(".nav-link", { hasText: "キャラクター" }).click();
    await page.locator(".characters__list-item").first().waitFor();
    check(new URL(page.url()).pathname === "/mypage-web2/characters", `at ${page.url()}`);
    const names = await texts(page.locator(".characters__card-name"));
    check(names.length === 11 && names[0] === "ルミナ", `characters ${names.join(",")}`);
  }],
  ["logging out leads to the login page", async (page) => {
    await page.locator(".menu-logout").click();
    await page.waitForURL(base + "/mypage-web2/login");
    await page.locator(".login-box").waitFor();
    const gate = await page.request.get(base + "/mypage-web2/", { maxRedirects: 0 });
    check(gate.status() === 302, `page gate answers ${gate.status()} after logout`);
  }],
  ["logging in shows the page again", async (page) => {
    await page.locator("input[name=playerId]").fill("LM-2024-0077");
    await page.locator("input[name=password]").fill("demo&<pass>");
    await page.locator(".login-button").click();
    await page.waitForURL(base + "/mypage-web2/");
    await page.locator(".playerBox-name").filter({ hasText: PLAYER }).waitFor();
  }],
];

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
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 640, height: 960 } });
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

    let broken = false;
    for (const [name, step] of steps) {
      try {
        if (broken) throw new Error("skipped after an earlier failure");
        await step(page);
        check(problems.length === 0, problems.join("; "));
        passed++;
        console.log(`ok   ${name}`);
      } catch (error) {
        failed++;
        broken = true;
        console.log(`FAIL ${name}: ${error.message.split("\n")[0]}`);
      }
    }
    await page.screenshot({ path: join(artifacts, "final.png") });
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
