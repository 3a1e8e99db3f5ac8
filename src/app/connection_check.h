// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// CardConnectionCheck: the 接続確認 of the 図書館設定 tab. The checks and the automatic save on the
// window's thread, the sign-ins on a worker (the shared connection test), and the recording of the
// outcome back on the window's thread.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <service/card_check.h>

#include <foundation/config_manager.h>

class QWidget;

namespace shelfwise::app {

struct AppContext;
class LibraryTab;
class RunCoordinator;
class SettingsSaver;

// What the check asks of the window around it.
struct ConnectionCheckHost {
    QWidget* window = nullptr;                                    // parent of the dialogs
    std::function<void(const std::string& line, bool error)> log; // any thread
    std::function<void()> refresh_status;
    std::function<void()> show_run_tab; // where the check's progress is shown
};

class CardConnectionCheck {
public:
    CardConnectionCheck(AppContext& context,
                        RunCoordinator& runs,
                        LibraryTab& library_tab,
                        SettingsSaver& saver,
                        ConnectionCheckHost host);
    CardConnectionCheck(const CardConnectionCheck&) = delete;
    CardConnectionCheck& operator=(const CardConnectionCheck&) = delete;

    // The button: the cards chosen in the listbox (or, when the user agrees, every card) checked
    // on a worker; refused while a run goes.
    void start();
    // Positions of the cards that failed the last check.
    const std::set<long>& failed_cards() const { return failed_; }

private:
    // Worker. It signs in with the decrypted copies made on the window's thread before it started.
    void run(const std::vector<long>& positions, const Config& decrypted_users);
    // unreachable: the cards whose check could not reach the site; causes: why each failed card
    // failed, by card number.
    std::vector<long> test_logins(const std::vector<ConnectionTestPair>& pairs,
                                  std::vector<long>* unreachable,
                                  std::map<std::string, std::string>* causes);
    void finish(const std::vector<long>& positions,
                const std::vector<long>& failed,
                const std::vector<long>& unreachable,
                const std::map<std::string, std::string>& causes);
    void log(const std::string& line, bool error = false) { host_.log(line, error); }

    AppContext& context_;
    RunCoordinator& runs_;
    LibraryTab& library_tab_;
    SettingsSaver& saver_;
    ConnectionCheckHost host_;
    std::set<long> failed_;
};

} // namespace shelfwise::app
