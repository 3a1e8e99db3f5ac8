// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>

namespace shelfwise::demo_opac {

struct Session {
    std::string card;             // the signed-in card number, empty before sign-in
    int login_views = 0;          // how often this session has asked for the login page
    bool reauthenticated = false; // signed in again at a reservation's confirmation
};

// Sessions by the id in the JSESSIONID cookie. Not thread-safe; the server holds its lock.
class SessionStore {
public:
    // The session named by a Cookie header, or null when there is none or it is unknown.
    Session* find(const std::string& cookie_header);
    // A new session; `id` receives its cookie value.
    Session& create(std::string& id);
    void clear() { sessions_.clear(); }
    std::size_t size() const { return sessions_.size(); }

    static constexpr const char* COOKIE_NAME = "JSESSIONID";

private:
    std::map<std::string, Session> sessions_;
};

} // namespace shelfwise::demo_opac
