// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A page (tab) of a browser context: navigation with wait conditions, script evaluation with one
// JSON argument, address, title, body text, markup, screenshots and the page's dialogs.
//
// Page scripts are fixed texts: a function expression such as "(arg) => document.title". Every
// value a script needs reaches it as the one JSON argument, never spliced into its text.

#include "connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace shelfwise::browser {

class Locator;

// When a navigation counts as finished.
enum class WaitUntil {
    commit,           // the server's response has begun to arrive and the new document is committed
    domcontentloaded, // the new document is parsed
    load,             // the new document and its resources are loaded
};

struct GotoOptions {
    WaitUntil wait_until = WaitUntil::domcontentloaded;
    int timeout_ms = -1;                       // -1: the page's default time limit
    const std::atomic<bool>* cancel = nullptr; // when it turns true the navigation is stopped
};

enum class DialogAction { accept, dismiss };

// One JavaScript dialog (alert, confirm, prompt, beforeunload) as the page raised it.
struct Dialog {
    int id = 0; // order of the page's dialogs, from 1
    std::string type;
    std::string message;
    std::string default_prompt;
    std::string url;
    bool accepted = false;    // the decision: accept (true) or dismiss (false)
    bool answered = false;    // the browser has taken the answer
    std::string answer_error; // the browser's error when it could not take the answer
};

// Decides a dialog. Runs on the connection's thread while the page's script is stalled, so it
// must return quickly and must never wait for anything of the page.
using DialogHandler = std::function<DialogAction(const Dialog&)>;
// Told, on the connection's thread, once the browser has taken (or refused) an answer; the
// dialog then carries answered and answer_error. Must not wait for anything of the page.
using DialogAnswerListener = std::function<void(const Dialog&)>;

// Shared between the page object and its event listeners on the connection's thread.
struct PageState;

// One navigation in flight. The page's goto_url() starts one and waits for it; the site code
// that must log while waiting starts one with start_navigation() and waits for it in steps.
class Navigation {
public:
    Navigation(std::shared_ptr<PageState> state, std::string url, WaitUntil wait_until, int timeout_ms);

    // Waits up to ms for the end; true when the navigation has finished (or failed).
    bool wait_for(int ms);
    // Waits until the end and rethrows a failure: TimeoutError ("Timeout NNNms exceeded ..."),
    // NavigationError, TargetClosedError or CancelledError.
    void get();
    // Stops the navigation and awaits its end; get() then fails with CancelledError.
    void cancel();
    const std::string& url() const { return url_; }

    // Called by the page when the reply to Page.navigate arrives.
    void on_reply(CallOutcome outcome);

private:
    friend class Page;
    bool finished_locked();

    std::shared_ptr<PageState> state_;
    std::string url_;
    WaitUntil wait_until_;
    int timeout_ms_;
    std::chrono::steady_clock::time_point deadline_;
    bool replied_ = false;
    bool cancelled_ = false;
    bool timed_out_ = false;
    bool stopped_ = false;
    std::string loader_id_;
    std::exception_ptr error_;
    bool done_ = false;
};

class Page {
public:
    // Made by BrowserContext::new_page(); attached to a target through a flattened session.
    // A user agent given here is set before the page's first request (empty keeps the browser's).
    Page(std::shared_ptr<Connection> connection,
         std::string target_id,
         std::string session_id,
         int default_timeout_ms,
         int slow_mo_ms,
         const std::string& user_agent = {});
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Sets the user agent for every request of this page (empty keeps the browser's own).
    void set_user_agent(const std::string& user_agent);
    void set_default_timeout(int ms);
    int default_timeout() const;

    // Navigation. goto_url starts one navigation and waits for it as options say; it never
    // requests the address twice.
    void goto_url(const std::string& url, const GotoOptions& options = {});
    std::shared_ptr<Navigation> start_navigation(const std::string& url, const GotoOptions& options = {});
    // Waits until the page's current document has reached the state (TimeoutError otherwise).
    void wait_for_load_state(WaitUntil state, int timeout_ms = -1);

    // Where the main frame's loading stood at one moment, so that a caller can tell whether its
    // click or key press started a navigation.
    struct LoadMark {
        int starts = 0;     // loads the main frame had begun
        std::string loader; // the document in view
    };
    LoadMark load_mark() const;
    // When a load began after `mark` within grace_ms, waits until its document has reached the
    // state (or the load ended without a new document) and answers true; false when none began,
    // or when timeout_ms passed first.
    bool wait_for_navigation_since(const LoadMark& mark, WaitUntil state, int grace_ms, int timeout_ms);

    // Counts what the main frame's documents went through (a document committed, parsed, loaded,
    // a load stopped), so that a caller polling a page can look again as soon as one of them
    // happens instead of at its next tick.
    int document_events() const;
    // Waits until document_events() has moved past `seen` (true), or timeout_ms passed (false).
    bool wait_for_document_event(int seen, int timeout_ms) const;

    // Calls the function expression `script` with `arg` and returns its JSON result (null for
    // undefined). Promises are awaited. The script's exception throws EvaluationError; a page
    // that navigates away throws ProtocolError with the browser's words ("Execution context was
    // destroyed", "Cannot find context with specified id").
    json evaluate(const std::string& script, const json& arg = nullptr, int timeout_ms = -1);

    // Calls `script` with `arg` as evaluate() does; while its value means "not yet" (null, false,
    // 0, "", [] or {}, or an object whose member `pending_member` is set), calls it again in the
    // page as soon as the document changes (at the latest every 100 ms), until a value means more
    // or wait_ms has passed, and returns the last value. The page is looked at the moment it
    // changes, with no round trip per look. A navigation ends it as it ends evaluate().
    json evaluate_until(const std::string& script,
                        const json& arg,
                        int wait_ms,
                        const std::string& pending_member = {},
                        int timeout_ms = -1);

    // Finds an element with locate_script(locate_arg) and calls script(element, arg) on it.
    // A locate script that finds nothing makes ElementError.
    json evaluate_on_element(const std::string& locate_script,
                             const json& locate_arg,
                             const std::string& script,
                             const json& arg,
                             int timeout_ms = -1);

    // Selector lists: comma-separated CSS selectors, each may end in :has-text("...").
    Locator locator(const std::string& selectors);

    std::string url() const;
    std::string title();
    std::string body_text(int timeout_ms = -1); // document.body.innerText, empty without a body
    std::string content(int timeout_ms = -1);   // the document's markup with its doctype
    std::vector<std::uint8_t> screenshot(bool full_page = true, int timeout_ms = -1); // PNG bytes

    // Keyboard and mouse input at the page level.
    void press_key(const std::string& key, int timeout_ms = -1);
    void insert_text(const std::string& text, int timeout_ms = -1);
    void mouse_click(double x, double y, int timeout_ms = -1);

    // Dialogs are answered on the connection's thread: by the handler when one is set, else by
    // the policy (dismiss unless set otherwise); each is recorded.
    void set_dialog_policy(DialogAction action);
    void set_dialog_handler(DialogHandler handler);
    void set_dialog_answer_listener(DialogAnswerListener listener);
    // Dialogs decided whose answer the browser has not confirmed yet.
    int pending_dialog_answers() const;
    std::vector<Dialog> dialogs() const;
    void clear_dialogs();

    bool is_closed() const;
    void close();

    // The raw session, for callers that need a protocol command this class does not wrap.
    json send(const std::string& method, const json& params = json::object(), int timeout_ms = -1);
    // Sends the commands at once (input events of one key press or click: the browser keeps
    // their order) and waits for every answer.
    void send_in_order(std::vector<Connection::BatchCall> calls, int timeout_ms = -1);
    int slow_mo_ms() const { return slow_mo_ms_; }
    void slow_down() const;
    int resolve_timeout(int timeout_ms) const;

private:
    // Listeners on the connection's thread; they reach only the shared state, which may outlive
    // the page object.
    static void handle_event(PageState* s, const std::string& method, const json& params);
    static void handle_browser_event(PageState* s, const std::string& method, const json& params);
    static void handle_dialog_opening(PageState* s, const json& params);
    int wait_for_context(std::chrono::steady_clock::time_point deadline, int timeout_ms);
    // Calls the function declaration with the arguments (CallArgument objects) in the page's
    // script context and returns its value.
    json evaluate_function(const std::string& function, const json& arguments, int timeout_ms);
    void ensure_open() const; // TargetClosedError once the page has closed

    std::shared_ptr<Connection> connection_;
    std::string target_id_;
    std::string session_id_;
    int slow_mo_ms_;
    std::shared_ptr<PageState> state_;
    int session_token_ = 0;
    int browser_token_ = 0;
};

struct PageState {
    mutable std::mutex mutex;
    std::condition_variable cv;
    // Listeners run on the connection's own thread and use the plain pointer; calling threads
    // (a navigation being stopped) hold the connection while they use it.
    Connection* connection = nullptr;
    std::weak_ptr<Connection> connection_owner;
    std::weak_ptr<PageState> weak_self;
    std::string session_id;
    std::string target_id;
    std::string main_frame_id;
    std::string current_loader;
    std::set<std::string> committed_loaders;
    int loading_starts = 0;  // Page.frameStartedLoading of the main frame
    int document_events = 0; // main-frame commits, DOMContentLoaded, load and stopped loads
    bool loading = false;
    std::map<std::string, std::set<std::string>> lifecycle; // loader id -> events seen
    std::string url = "about:blank";
    int context_id = 0;
    int default_timeout_ms = 30000;
    bool closed = false;
    std::string close_reason;
    DialogAction dialog_policy = DialogAction::dismiss;
    DialogHandler dialog_handler;
    DialogAnswerListener dialog_answer_listener;
    std::vector<Dialog> dialogs;
    int next_dialog_id = 1;
};

// Base64 decoding of the browser's binary results (screenshots).
std::vector<std::uint8_t> decode_base64(const std::string& text);

} // namespace shelfwise::browser
