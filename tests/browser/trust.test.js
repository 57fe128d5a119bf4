// Opens addresses in headless Chromium as it is, trusting what the user's NSS
// database ($HOME/.pki/nssdb) trusts: no certificate errors ignored, no
// certificate flag.
//   node trust.test.js EXPECTATION=URL...
// where EXPECTATION is "player" (the page loads and shows the player's
// name), "loads" (the navigation succeeds) or "refused" (the navigation
// fails with a certificate error). example.test resolves to 127.0.0.1.
// Prints one line per address and a closing "N passed, N failed"; exits
// non-zero when one fails.
import { chromium } from "playwright-core";

const PLAYER = "ステラ☆ルミナ";
const STEP_TIMEOUT = 15000;

const checks = process.argv.slice(2).map((arg) => {
  const at = arg.indexOf("=");
  return [arg.slice(0, at), arg.slice(at + 1)];
});
if (checks.length === 0 || checks.some(([kind]) => !["player", "loads", "refused"].includes(kind))) {
  console.error("usage: node trust.test.js {player|loads|refused}=URL...");
  process.exit(2);
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const expectations = {
  async player(page, url) {
    const reply = await page.goto(url);
    check(reply && reply.status() === 200, `page answered ${reply && reply.status()}`);
    await page.locator(".playerBox-name").filter({ hasText: PLAYER }).waitFor();
  },
  async loads(page, url) {
    const reply = await page.goto(url);
    check(reply !== null, "no reply");
  },
  async refused(page, url) {
    let error = null;
    try {
      await page.goto(url);
    } catch (caught) {
      error = caught;
    }
    check(error !== null, "the page loaded");
    const code = /net::ERR_CERT_[A-Z_]+/.exec(error.message);
    check(code !== null, `failed without a certificate error: ${error.message.split("\n")[0]}`);
    return code[0];
  },
};

async function main() {
  // The host resolver rule names no certificate: it only lets a leaf for a
  // host name be served from this machine.
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP example.test 127.0.0.1"],
  });
  let passed = 0;
  let failed = 0;
  try {
    for (const [kind, url] of checks) {
      // A fresh context each time: nothing of an earlier answer is reused.
      const context = await browser.newContext();
      const page = await context.newPage();
      page.setDefaultTimeout(STEP_TIMEOUT);
      try {
        const detail = await expectations[kind](page, url);
        passed++;
        console.log(`ok   ${kind} ${url}${detail ? ` (${detail})` : ""}`);
      } catch (error) {
        failed++;
        console.log(`FAIL ${kind} ${url}: ${error.message.split("\n")[0]}`);
      }
      await context.close();
    }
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
