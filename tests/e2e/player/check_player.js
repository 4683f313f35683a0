// Opens the player page in headless Chromium and waits until the video's
// current time has advanced by the asked number of seconds.
//   node check_player.js URL SCREENSHOT [SECONDS] [TIMEOUT_SECONDS]
// Prints one JSON line with what it saw; exits 0 when the video advanced.
const { chromium } = require("playwright-core");

async function main() {
  const [url, screenshot, secondsArg, timeoutArg] = process.argv.slice(2);
  const wanted = Number(secondsArg || 5);
  const timeoutMs = Number(timeoutArg || 60) * 1000;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--autoplay-policy=no-user-gesture-required"],
  });
  const result = { url, advanced: 0, status: "", errors: "" };
  try {
    const page = await browser.newPage({ viewport: { width: 1000, height: 720 } });
    page.on("pageerror", (e) => { result.errors += "pageerror: " + e.message + "\n"; });
    await page.goto(url, { waitUntil: "load" });
    const start = Date.now();
    let first = null;
    while (Date.now() - start < timeoutMs) {
      const t = await page.evaluate(() => document.getElementById("video").currentTime);
      if (t > 0 && first === null) first = t;
      if (first !== null && t - first >= wanted) {
        result.advanced = t - first;
        break;
      }
      result.advanced = first === null ? 0 : t - first;
      await page.waitForTimeout(500);
    }
    await page.waitForTimeout(1500);  // let the status line catch up before the picture
    result.status = await page.evaluate(() => document.getElementById("status").textContent);
    result.errors += await page.evaluate(() => document.getElementById("errors").textContent);
    await page.screenshot({ path: screenshot });
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(result));
  process.exit(result.advanced >= wanted ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(2); });
