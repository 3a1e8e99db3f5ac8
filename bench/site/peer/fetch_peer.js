// SPDX-License-Identifier: GPL-3.0-or-later
// The pace a fetch is measured against: a straightforward Playwright script doing a fetch's steps
// for each card on the demo library site (fresh context, sign in, loan list, reservation list,
// read both tables, close), with the same Chromium as the program.
//
// node fetch_peer.js <login url> <cards json> <runs> [chromium]
// Prints one JSON line per run: {"launch_ms": ..., "cards_ms": [...]}.

const { chromium } = require('playwright-core');

const USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

// The program's own selector lists, so that the peer signs in on the same variants of the form.
const USER_FIELDS =
  'input[name="userid"], input[name="username"], input[name="usercd"], input#UserIdInput, input#usrcardnumber';
const PASSWORD_FIELDS = 'input[name="password"], input[name="j_password"], input#PasswordInput, input#password';
const LOGIN_BUTTONS =
  'input[type="image"][alt="ログイン"], input[value="ログイン"], button:has-text("ログイン"), #loginBtn_u';
const LOGOUT_CONTROLS = 'a:has-text("ログアウト"), input[value="ログアウト"], img[alt="ログアウト"]';

async function readTable(page, heading) {
  await page.getByText(heading).first().waitFor();
  return page.evaluate(() => {
    const table = document.querySelector('table.list, table.list_table, table.m_list_table');
    if (!table) return [];
    return [...table.rows].slice(1).map((row) => [...row.cells].map((cell) => cell.innerText.trim()));
  });
}

async function fetchCard(browser, base, loginUrl, card) {
  const context = await browser.newContext({ userAgent: USER_AGENT });
  const page = await context.newPage();
  await page.goto(loginUrl);
  const visible = (selectors) => page.locator(selectors).filter({ visible: true }).first();
  await visible(USER_FIELDS).fill(card.card_number);
  await visible(PASSWORD_FIELDS).fill(card.password);
  await visible(LOGIN_BUTTONS).click();
  await visible(LOGOUT_CONTROLS).waitFor();
  await page.goto(base + 'WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend');
  const loans = await readTable(page, '貸出状況一覧');
  await page.goto(base + 'WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv');
  const reservations = await readTable(page, '予約状況一覧');
  await page.close();
  await context.close();
  return { loans: loans.length, reservations: reservations.length };
}

async function main() {
  const [loginUrl, cardsJson, runsText, executable] = process.argv.slice(2);
  const cards = JSON.parse(cardsJson);
  const runs = parseInt(runsText || '1', 10);
  const base = loginUrl.slice(0, loginUrl.lastIndexOf('/') + 1);
  for (let run = 0; run < runs; ++run) {
    let started = process.hrtime.bigint();
    const browser = await chromium.launch({
      executablePath: executable || '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
    const launchMs = Number(process.hrtime.bigint() - started) / 1e6;
    const cardsMs = [];
    for (const card of cards) {
      started = process.hrtime.bigint();
      await fetchCard(browser, base, loginUrl, card);
      cardsMs.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    await browser.close();
    console.log(JSON.stringify({ launch_ms: launchMs, cards_ms: cardsMs }));
  }
}

main().catch((error) => {
  console.error(String(error && error.stack ? error.stack : error));
  process.exit(1);
});
