// SPDX-License-Identifier: GPL-3.0-or-later
#include "sessions.h"

#include <random>

namespace shelfwise::demo_opac {

// Keeps sessions in a map keyed by cookie id: create draws an id and stores an empty session under
// it, and find reads the id out of a later request's Cookie header and returns a pointer to that
// same map entry.
Session* SessionStore::find(const std::string& cookie_header) {
    const std::string key = std::string(COOKIE_NAME) + "=";
    std::size_t pos = 0;
    while ((pos = cookie_header.find(key, pos)) != std::string::npos) {
        // The name must start a cookie, so XJSESSIONID=1 is skipped and the search goes on behind
        // it.
        if (pos == 0 || cookie_header[pos - 1] == ' ' || cookie_header[pos - 1] == ';') {
            const std::size_t start = pos + key.size();
            const std::size_t end = cookie_header.find(';', start);
            const std::string id = cookie_header.substr(start, end == std::string::npos ? end : end - start);
            const auto it = sessions_.find(id);
            return it == sessions_.end() ? nullptr : &it->second;
        }
        pos += key.size();
    }
    return nullptr;
}

Session& SessionStore::create(std::string& id) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789ABCDEF";
    // Draws again on a clash, since sessions_[id] would then return another visitor's session
    // instead of a new one.
    do {
        id.clear();
        for (int i = 0; i < 32; ++i) {
            id += hex[rng() % 16];
        }
    } while (sessions_.count(id) != 0);
    return sessions_[id];
}

} // namespace shelfwise::demo_opac
