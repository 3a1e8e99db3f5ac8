// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_app.h"

#include "calendar_command.h"
#include "cancel_command.h"
#include "console.h"
#include "diagnostics.h"
#include "extend_command.h"
#include "help_text.h"
#include "library_commands.h"
#include "reserve_command.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>

#include <platform/platform.h>

namespace shelfwise::cli {

namespace {

// Turns the command line's words into one command's work and its exit code. run_cli answers help
// and version requests first, then sets up the Console, routes std::cout through it when standard
// error is a terminal, and picks the command by name. A wrong command line travels as UsageError
// to one handler at the end of run_cli, which prints the message with the command's usage line.
// The parsers' std::invalid_argument is turned into UsageError on the way, while other exceptions
// count as a failed run. The title and match commands are carried out here and print one JSON line
// on out.
struct UsageError {
    std::string message;
};

// --help or -h among a command's words (before a "--" that ends the options).
bool asks_for_help(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        // Words after "--" are plain text, so a text to match may itself be "--help".
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

// Takes --verbose out of a run command's words; true when it was there.
bool take_verbose(std::vector<std::string>& args) {
    bool verbose = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--verbose") {
            verbose = true;
            // erase returns the position of the word that followed, so the iterator advances by
            // itself only when nothing was removed; a repeated --verbose goes too.
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    return verbose;
}

// What the libraries print on std::cout for diagnosis, taken line by line through the console
// while a progress line is on the terminal, so that the two never run together.
class DiagnosticLines : public std::streambuf {
public:
    explicit DiagnosticLines(Console& console) : console_(console) {}
    ~DiagnosticLines() override {
        // A last line printed without its newline is still waiting here and would be lost; the
        // console must therefore outlive this object.
        if (!pending_.empty())
            console_.diagnostic(pending_);
    }

protected:
    // No put area is set up, so characters written to the stream arrive here one at a time and
    // collect in pending_ until the newline.
    int_type overflow(int_type ch) override {
        // End-of-file as the argument carries no character to store; any other value returned
        // tells the stream that the call succeeded.
        if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
        // Held while the console takes its own lock, so the order is this mutex first, then the
        // console's. Code that holds the console's lock must not print on std::cout, or it could
        // wait for itself.
        const std::lock_guard lock(mutex_);
        if (traits_type::to_char_type(ch) == '\n') {
            console_.diagnostic(pending_);
            pending_.clear();
        } else {
            pending_ += traits_type::to_char_type(ch);
        }
        return ch;
    }

private:
    Console& console_;
    std::mutex mutex_;
    std::string pending_;
};

// std::cout through a stream buffer for the life of this object.
class CoutRedirect {
public:
    // rdbuf installs the new buffer and returns the one it replaced, which the destructor puts
    // back. The new buffer must live longer than this object.
    explicit CoutRedirect(std::streambuf* buffer) : old_(std::cout.rdbuf(buffer)) {}
    ~CoutRedirect() { std::cout.rdbuf(old_); }
    CoutRedirect(const CoutRedirect&) = delete;
    CoutRedirect& operator=(const CoutRedirect&) = delete;

private:
    std::streambuf* old_;
};

// Decides where --verbose is taken out of the words. For other commands it stays an ordinary word:
// title analyses it as text, match and calendar refuse it.
bool is_run_command(const std::string& command) {
    return command == "fetch" || command == "check" || command == "reserve" || command == "cancel" ||
           command == "extend";
}

// Lets a text be given without quotes: the words A, B and 3 become "A B 3", whatever spacing was
// typed between them.
std::string join_words(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) {
        if (!text.empty())
            text += ' ';
        text += w;
    }
    return text;
}

// Every word belongs to the title, even one that starts with a dash. A title the analysis makes
// nothing of prints null and still returns EXIT_OK.
int command_title(const std::vector<std::string>& args, std::ostream& out) {
    if (args.empty())
        throw UsageError{"title: 書名を指定してください"};
    out << json_line(title_analysis_json(join_words(args))) << '\n';
    return EXIT_OK;
}

int command_match(const std::vector<std::string>& args, std::ostream& out) {
    MatchRequest request;
    // Presence is tracked apart from the value, so "--series=" counts as given although its text
    // is empty.
    bool has_series = false;
    bool has_volume = false;
    std::vector<std::string> text;
    const std::pair<const char*, std::string*> options[] = {{"--series", &request.series},
                                                            {"--volume", &request.volume},
                                                            {"--keyword1", &request.keyword1},
                                                            {"--keyword2", &request.keyword2},
                                                            {"--edition", &request.edition},
                                                            {"--reference", &request.reference}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // Everything after the "--" is text to match, which is how a text starting with two
            // dashes can be passed.
            text.insert(text.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // A word with a single dash in front is text too, since the options all start with two.
        if (arg.rfind("--", 0) != 0) {
            text.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Split at the first equals sign: "--volume=3" gives the name "--volume" and the value
        // "3", and "--series=A=B" keeps "A=B" as the value.
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        std::string* target = nullptr;
        for (const auto& [option, field] : options) {
            if (name == option)
                target = field;
        }
        if (!target)
            throw UsageError{"match: 不明なオプションです: " + name};
        if (!value) {
            if (i + 1 >= args.size())
                throw UsageError{"match: " + name + " に値がありません"};
            // The next word is the value whatever it looks like, even another option's name; the
            // increment keeps the loop from reading it again. An option given twice keeps its last
            // value.
            value = args[++i];
        }
        *target = *value;
        // The target's address tells which option was read, in either spelling, without comparing
        // names again.
        has_series = has_series || target == &request.series;
        has_volume = has_volume || target == &request.volume;
    }
    if (!has_series || !has_volume)
        throw UsageError{"match: --series と --volume を指定してください"};
    if (text.empty())
        throw UsageError{"match: 照合するテキストを指定してください"};
    request.text = join_words(text);
    out << json_line(match_decision_json(request)) << '\n';
    return EXIT_OK;
}

} // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool err_is_terminal) {
    if (args.empty()) {
        err << "コマンドを指定してください。\n\n" << usage_text();
        return EXIT_USAGE;
    }
    const std::string& command = args.front();
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        out << usage_text();
        return EXIT_OK;
    }
    if (command == "--version" || command == "-V") {
        const auto version = version_text(platform::resource_folder());
        if (!version) {
            err << "バージョン情報 (resources/VERSION) を読み込めませんでした: "
                << platform::path_to_utf8(platform::resource_folder() / "VERSION") << '\n';
            return EXIT_FAILED;
        }
        out << *version << '\n';
        return EXIT_OK;
    }
    // Help is answered before the command's words are parsed, so it works even beside words the
    // command would refuse.
    if (const auto help = command_help(command); help && asks_for_help(rest)) {
        out << *help;
        return EXIT_OK;
    }
    // The order of the operands matters: take_verbose changes rest, and must run for the run
    // commands alone.
    const bool verbose = is_run_command(command) && take_verbose(rest);
    Console console(out, err, err_is_terminal, verbose);
    std::optional<DiagnosticLines> diagnostic_lines;
    // Declared after the buffer and the console so that it is destroyed first: std::cout gets its
    // old buffer back, then the unfinished diagnostic line is written, then the console erases its
    // progress line.
    std::optional<CoutRedirect> redirect;
    // Without a terminal there is no progress line to protect, and std::cout keeps the buffer that
    // the caller gave it.
    if (err_is_terminal) {
        diagnostic_lines.emplace(console);
        redirect.emplace(&*diagnostic_lines);
    }
    try {
        if (command == "fetch" || command == "check") {
            LibraryChoice choice;
            try {
                choice = parse_library_choice(command, rest);
            } catch (const std::invalid_argument& e) {
                // Only the parsing is inside this inner try. An std::invalid_argument thrown by
                // the run itself must end as EXIT_FAILED, not as a usage error.
                throw UsageError{e.what()};
            }
            return command == "fetch" ? command_fetch(console, choice) : command_check(console, choice);
        }
        if (command == "reserve") {
            for (const auto& arg : rest) {
                if (arg != "--dry-run")
                    throw UsageError{"reserve: 不明な引数です: " + arg +
                                     " (使えるオプションは --dry-run と --verbose です)"};
            }
            // The loop let nothing but --dry-run through, so a word left over means a dry run.
            return command_reserve(console, !rest.empty());
        }
        if (command == "extend") {
            ExtendRequest request;
            try {
                request = parse_extend_arguments(rest);
            } catch (const std::invalid_argument& e) {
                throw UsageError{e.what()};
            }
            return command_extend(console, request);
        }
        if (command == "cancel") {
            CancelRequest request;
            try {
                request = parse_cancel_arguments(rest);
            } catch (const std::invalid_argument& e) {
                throw UsageError{e.what()};
            }
            return command_cancel(request, console);
        }
        if (command == "calendar") {
            if (!rest.empty())
                throw UsageError{"calendar: 不明な引数です: " + rest.front() + " (calendar に引数はありません)"};
            return command_calendar(console, out);
        }
        if (command == "title")
            return command_title(rest, out);
        if (command == "match")
            return command_match(rest, out);
        throw UsageError{"不明なコマンドです: " + command};
    } catch (const UsageError& e) {
        // Written straight to err: usage errors are thrown before a command starts its work, so no
        // progress line can be in the way.
        err << e.message << "\n" << command_usage_line(command) << '\n';
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        // Goes through the console because the failed run may have left its progress line on the
        // terminal.
        console.dialog("エラー", std::string("処理中にエラーが発生しました。\n") + e.what());
        return EXIT_FAILED;
    }
}

} // namespace shelfwise::cli
