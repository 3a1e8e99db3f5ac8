// SPDX-License-Identifier: GPL-3.0-or-later
// Selector lists, :has-text(), visibility and the element actions against real pages.

#include "test_server.h"

#include <gtest/gtest.h>

#include <browser/browser.h>
#include <browser/driver_errors.h>

namespace shelfwise::browser {
namespace {

using testing::TestServer;
using Pages = std::vector<std::pair<std::string, std::string>>;

// Drives a real browser over one page served from loopback and checks how selectors resolve and
// how element actions behave. The server and the browser are shared by the whole suite, while each
// test loads the page in a new context, so changed elements and window counters do not reach the
// next test. The page's inline handlers write their effect into #out or into window variables, and
// the tests read it back through out() or evaluate(). Calls expected to run into a time limit pass
// a short one of their own.
const char* const FORM_PAGE = R"HTML(<!DOCTYPE html><html><body>
<input name="userid" type="text" style="display:none">
<input id="usrcardnumber" type="text" oninput="window.inputs=(window.inputs||0)+1" onchange="window.changes=(window.changes||0)+1">
<input name="password" type="password" value="old">
<button id="b1" disabled>ログイン</button>
<button id="b2" onclick="document.getElementById('out').textContent='clicked ' + event.isTrusted + ' ' + event.clientX">  Log
   In  </button>
<div style="visibility:hidden"><a id="hid" href="#">hidden link</a></div>
<input type="checkbox" id="cb" onchange="window.cbChanges=(window.cbChanges||0)+1">
<select id="sel" onchange="window.selected=this.value"><option value="1">One</option><option value="2">Two</option></select>
<form id="f" onsubmit="document.getElementById('out').textContent='submitted:' + document.getElementById('q').value; return false;">
<input id="q" type="text"></form>
<div id="out"></div>
<table class="list">
<tr><th>書名</th><th>操作</th></tr>
<tr data-k="a"><td>星の本</td><td><a href="#" onclick="document.getElementById('out').textContent='row a';return false;">延長</a></td></tr>
<tr data-k="b"><td>星の本 2</td><td><button onclick="document.getElementById('out').textContent='row b'">延長する</button></td></tr>
</table>
<div style="height:3000px"></div>
<button id="far" onclick="document.getElementById('out').textContent='far'">far away</button>
</body></html>)HTML";

class LocatorTest : public ::testing::Test {
protected:
    // Both statics own their objects through raw pointers: release() gives up the launcher's smart
    // pointer, so TearDownTestSuite() has to delete them.
    static void SetUpTestSuite() {
        server_ = new TestServer(Pages{{"/form", FORM_PAGE}});
        browser_ = Browser::launch(LaunchOptions{}).release();
    }
    static void TearDownTestSuite() {
        // The browser goes before the server, so no page is left open against a server that is
        // stopping.
        delete browser_;
        delete server_;
    }
    void SetUp() override {
        // The product's limit for every step: the cases that test a time limit give their own.
        context_ = browser_->new_context();
        page_ = context_->new_page();
        page_->goto_url(server_->url("/form"));
    }
    // Each handler overwrites #out, so this shows the effect of the latest action, not a history.
    std::string out() { return page_->locator("#out").inner_text(); }

    static TestServer* server_;
    static Browser* browser_;
    // Members are destroyed in reverse order, so page_ goes before the context that created it.
    // Keep this order.
    std::unique_ptr<BrowserContext> context_;
    std::unique_ptr<Page> page_;
};

TestServer* LocatorTest::server_ = nullptr;
Browser* LocatorTest::browser_ = nullptr;

TEST_F(LocatorTest, SelectorListMatchesInDocumentOrderWithVisibility) {
    // Listed in the opposite order of the page: matches still come in page order.
    auto fields = page_->locator("input#usrcardnumber, input[name=\"userid\"]");
    EXPECT_EQ(fields.count(), 2);
    EXPECT_FALSE(fields.nth(0).is_visible()); // the hidden userid field comes first
    EXPECT_TRUE(fields.nth(1).is_visible());
    EXPECT_EQ(fields.first_visible_index(), 1); // past the hidden one
    // Both elements exist but are hidden, one through its parent's visibility:hidden and one
    // through display:none. The answer is -1, the same as for a selector without a match.
    EXPECT_EQ(page_->locator("#hid, input[name=\"userid\"]").first_visible_index(), -1);
    EXPECT_EQ(page_->locator("#nothing").first_visible_index(), -1);
    EXPECT_EQ(fields.nth(0).get_attribute("name"), "userid");
    EXPECT_EQ(fields.last().get_attribute("id"), "usrcardnumber");
    // The card number field has no name attribute, which comes back as an empty optional and not
    // as an empty string.
    EXPECT_FALSE(fields.nth(1).get_attribute("name").has_value());
    EXPECT_FALSE(page_->locator("#hid").is_visible()); // visibility:hidden
    // Asking about an element that is not there gives false or 0 and does not throw, unlike the
    // actions tested below.
    EXPECT_FALSE(page_->locator("#nothing").is_visible());
    EXPECT_EQ(page_->locator("#nothing").count(), 0);
    EXPECT_FALSE(page_->locator("#b1").is_enabled());
    EXPECT_TRUE(page_->locator("#b2").is_enabled());
}

TEST_F(LocatorTest, HasTextIsCaseInsensitiveAndNormalisesWhiteSpace) {
    struct Case {
        const char* selector;
        int count;
    };
    // The text of #b2 is "  Log", a line break, then "    In  ", so "log in" matches only if case
    // is ignored and each run of white space counts as one space. Matching is by substring: "延長"
    // finds the link in row a and also the button "延長する" in row b, which makes 2, and "星の本" finds
    // both data rows while "星の本 2" finds one. In the last list only the button part has a match.
    const Case cases[] = {
        {"button:has-text(\"log in\")", 1},
        {"button:has-text('LOG IN')", 1},
        {"button:has-text(\"ログイン\")", 1},
        {"button:has-text(\"延長\"), a:has-text(\"延長\")", 2},
        {"table.list tr:has-text(\"星の本\")", 2},
        {"table.list tr:has-text(\"星の本 2\")", 1},
        {"input[value=\"ログイン\"], button:has-text(\"ログイン\"), #loginBtn_u", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_->locator(c.selector).count(), c.count) << c.selector;
    }
    // Without a tag every element containing the text matches: the button and its ancestors.
    EXPECT_EQ(page_->locator(":has-text(\"far away\")").count(), 3); // html, body, button
}

TEST_F(LocatorTest, BadSelectorsFailInsteadOfMatchingNothing) {
    // An unclosed attribute bracket, and :has-text() followed by a descendant part, must both
    // raise. A count of 0 would look the same as an element that is not on the page.
    EXPECT_THROW(page_->locator("input[name=").count(), EvaluationError);
    EXPECT_THROW(page_->locator("tr:has-text(\"x\") td").count(), EvaluationError);
}

TEST_F(LocatorTest, ScopedLocatorsSearchInsideEachMatch) {
    // Index 0 is the header row, so nth(2) is the row with data-k "b".
    auto row = page_->locator("table.list tr").nth(2);
    EXPECT_EQ(row.get_attribute("data-k"), "b");
    // Over the whole page this list would match two controls, the link in row a and the button in
    // row b. Searched inside row b it leaves the button alone.
    auto control = row.locator("input[value*=\"延長\"], button:has-text(\"延長\"), a:has-text(\"延長\")");
    EXPECT_EQ(control.count(), 1);
    control.first().click();
    EXPECT_EQ(out(), "row b");
    EXPECT_EQ(page_->locator("table.list tr").all_inner_texts().size(), 3u);
    EXPECT_EQ(page_->locator("table.list tr").nth(1).locator("td").first().inner_text(), "星の本");
    // Once narrowed to one row, first() stays on that row and nth(1) is past the end, so it counts
    // 0 and does not move on to the next row.
    EXPECT_EQ(page_->locator("table.list tr").nth(1).first().count(), 1);
    EXPECT_EQ(page_->locator("table.list tr").nth(1).nth(1).count(), 0);
    EXPECT_EQ(page_->locator("table.list tr").last().get_attribute("data-k"), "b");
}

TEST_F(LocatorTest, ClickScrollsIntoViewAndSendsTrustedMouseEvents) {
    // The button lies below a 3000px spacer, so the mouse can reach it only after the page has
    // scrolled.
    page_->locator("#far").click();
    EXPECT_EQ(out(), "far");
    page_->locator("button:has-text(\"log in\")").click();
    // The handler appends event.isTrusted and then the x coordinate. Only the prefix is compared,
    // since the coordinate depends on layout; events dispatched by page script would show "false"
    // here.
    EXPECT_EQ(out().rfind("clicked true", 0), 0u) << out();
}

TEST_F(LocatorTest, ClickOnADisabledOrHiddenElementTimesOut) {
    // A plain try block is used because the message is checked too: it has to name the limit given
    // to this call. FAIL() covers a click that goes through.
    try {
        page_->locator("#b1").click(300);
        FAIL();
    } catch (const TimeoutError& e) {
        EXPECT_NE(std::string(e.what()).find("Timeout 300ms"), std::string::npos) << e.what();
    }
    EXPECT_THROW(page_->locator("#hid").click(300), TimeoutError);
    // An element that does not exist is waited for like a hidden or disabled one, so it ends in
    // the same TimeoutError.
    EXPECT_THROW(page_->locator("#nothing").click(300), TimeoutError);
}

// A click lands where the element was: a page that moves its controls as the mouse comes (rows
// drawn late, a banner pushed in) or covers them must not get the click on another control.
TEST_F(LocatorTest, ClickReachesOnlyItsOwnElement) {
    // Rebuilds the body and empties window.hits for each case, so elements and hits of one case do
    // not count in the next. Every control records its own id when clicked, which shows where a
    // click really landed.
    const std::string page = R"JS(() => {
      document.body.innerHTML = '<div id="list"><button id="other" style="height:40px">他の資料を予約</button>' +
        '<button id="mine" style="height:40px">この資料を予約</button></div>' +
        '<div id="veil" style="display:none;position:fixed;inset:0;background:rgba(0,0,0,.1)"></div>';
      window.hits = [];
      for (const id of ['other', 'mine', 'veil']) {
        document.getElementById(id).addEventListener('click', () => window.hits.push(id));
      }
    })JS";
    struct Case {
        const char* name;
        const char* behaviour; // what the page does once
        bool reaches;          // whether the click can reach #mine at all
    };
    // In the first case #mine is put before #other, so the spot first aimed at no longer belongs
    // to #mine. In the second a 200px banner pushes everything down between the press and the
    // click. Both changes happen once, so a renewed attempt can succeed; the veil stays, so that
    // click has to run out of time.
    const std::vector<Case> cases = {
        {"the controls move down as the mouse comes",
         "document.addEventListener('mousemove', () => { const m = document.getElementById('mine');"
         "m.parentNode.insertBefore(m, document.getElementById('other')); }, {once: true});",
         true},
        {"a banner pushed in above as the button is pressed",
         "document.addEventListener('pointerdown', () => { const b = document.createElement('button');"
         "b.id = 'banner'; b.style.height = '200px'; b.textContent = 'お知らせ';"
         "b.addEventListener('click', () => window.hits.push('banner'));"
         "document.body.insertBefore(b, document.body.firstChild); }, {capture: true, once: true});",
         true},
        {"a veil over the whole page", "document.getElementById('veil').style.display = 'block';", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_->evaluate(page);
        // Runs after the rebuild, because the veil case looks up its element straight away.
        page_->evaluate(std::string("() => { ") + c.behaviour + " }");
        if (c.reaches) {
            page_->locator("#mine").click(3000);
            // The whole array is compared, so a second click on #mine fails the test just as a
            // click on another control would.
            EXPECT_EQ(page_->evaluate("() => window.hits"), nlohmann::json::array({"mine"}));
        } else {
            EXPECT_THROW(page_->locator("#mine").click(500), TimeoutError);
            // The veil has a listener as well, so an empty array means that no click was delivered
            // even to the covering element.
            EXPECT_EQ(page_->evaluate("() => window.hits"), nlohmann::json::array());
        }
    }
}

TEST_F(LocatorTest, FillReplacesTheValueAndFiresInputAndChange) {
    // The value holds both kinds of quote, which would break a script that pasted it in unescaped.
    // The field starts with "old", so an appended value would also be noticed.
    page_->locator("input[name=\"password\"]").fill("p@ss'\"word");
    EXPECT_EQ(page_->locator("input[name=\"password\"]").input_value(), "p@ss'\"word");
    // Matches come in page order, so nth(1) is the visible card number field although it is listed
    // second by coincidence only.
    auto field = page_->locator("input[name=\"userid\"], input#usrcardnumber").nth(1);
    field.fill("1234567890");
    EXPECT_EQ(field.input_value(), "1234567890");
    // The number of input events is left open, since it depends on how the text is entered, but
    // one fill must give exactly one change event.
    EXPECT_GE(page_->evaluate("() => window.inputs"), 1);
    EXPECT_EQ(page_->evaluate("() => window.changes"), 1);
    field.fill("");
    EXPECT_EQ(field.input_value(), "");
    // A checkbox can never take text and gives ElementError, while a hidden text field might still
    // appear and is waited for until the limit.
    EXPECT_THROW(page_->locator("#cb").fill("x"), ElementError);
    EXPECT_THROW(page_->locator("input[name=\"userid\"]").fill("x", 300), TimeoutError); // hidden
}

TEST_F(LocatorTest, EnterInAFieldSubmitsItsForm) {
    page_->locator("#q").fill("星");
    // The form has a single text field and no submit button, so Enter submits it implicitly. Its
    // handler returns false, which keeps the page loaded and #out readable.
    page_->locator("#q").press("Enter");
    EXPECT_EQ(out(), "submitted:星");
}

TEST_F(LocatorTest, CheckAndSelectOptionFireChangeEvents) {
    auto box = page_->locator("#cb");
    box.check();
    EXPECT_TRUE(box.is_checked());
    box.check(); // already checked: no second click
    // A second click would have cleared the box and raised the counter to 2.
    EXPECT_EQ(page_->evaluate("() => window.cbChanges"), 1);
    box.uncheck();
    EXPECT_FALSE(box.is_checked());
    EXPECT_THROW(page_->locator("#q").check(), ElementError);

    // An option can be named by its label or by its value, and the result holds values: "Two"
    // gives "2", and "1" gives "1".
    EXPECT_EQ(page_->locator("#sel").select_option({"Two"}), std::vector<std::string>{"2"});
    EXPECT_EQ(page_->evaluate("() => window.selected"), "2");
    EXPECT_EQ(page_->locator("#sel").select_option({"1"}), std::vector<std::string>{"1"});
    // An option that is not in the list is waited for, so the call ends in a timeout.
    EXPECT_THROW(page_->locator("#sel").select_option({"Three"}, 300), TimeoutError);
}

TEST_F(LocatorTest, ElementScriptGetsTheElementAndTheArgument) {
    // nth(1) is row a, so its data-k "a" joined with the suffix "!" gives "a!". The script gets
    // the element first and the JSON argument second.
    const json reply =
        page_->locator("table.list tr").nth(1).evaluate("(row, arg) => row.dataset.k + arg.suffix", {{"suffix", "!"}});
    EXPECT_EQ(reply, "a!");
    // Without a match, evaluate() raises ElementError, where click() would report a timeout.
    EXPECT_THROW(page_->locator("#nothing").evaluate("(e) => 1"), ElementError);
}

} // namespace
} // namespace shelfwise::browser
