// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard and mouse input at the page level.
#include "driver_errors.h"
#include "page.h"

#include <map>

namespace shelfwise::browser {

namespace {

struct KeyDefinition {
    std::string key;
    std::string code;
    int key_code;
    std::string text;
};

KeyDefinition key_definition(const std::string& key) {
    static const std::map<std::string, KeyDefinition> keys = {
        {"Enter", {"Enter", "Enter", 13, "\r"}},
        {"Tab", {"Tab", "Tab", 9, ""}},
        {"Escape", {"Escape", "Escape", 27, ""}},
        {"Backspace", {"Backspace", "Backspace", 8, ""}},
        {"Delete", {"Delete", "Delete", 46, ""}},
        {"Space", {" ", "Space", 32, " "}},
        {"ArrowUp", {"ArrowUp", "ArrowUp", 38, ""}},
        {"ArrowDown", {"ArrowDown", "ArrowDown", 40, ""}},
        {"ArrowLeft", {"ArrowLeft", "ArrowLeft", 37, ""}},
        {"ArrowRight", {"ArrowRight", "ArrowRight", 39, ""}},
        {"Home", {"Home", "Home", 36, ""}},
        {"End", {"End", "End", 35, ""}},
    };
    if (auto it = keys.find(key); it != keys.end()) {
        return it->second;
    }
    if (key.size() == 1) {
        const char c = key[0];
        int code = static_cast<unsigned char>(c);
        std::string code_name;
        if (c >= 'a' && c <= 'z') {
            code = c - 'a' + 'A';
            code_name = std::string("Key") + static_cast<char>(code);
        } else if (c >= 'A' && c <= 'Z') {
            code_name = std::string("Key") + c;
        } else if (c >= '0' && c <= '9') {
            code_name = std::string("Digit") + c;
        }
        return {key, code_name, code, key};
    }
    throw ElementError("Unknown key \"" + key + "\"");
}

} // namespace

void Page::press_key(const std::string& key, int timeout_ms) {
    const KeyDefinition definition = key_definition(key);
    const int timeout = resolve_timeout(timeout_ms);
    json down = {{"type", definition.text.empty() ? "rawKeyDown" : "keyDown"},
                 {"key", definition.key},
                 {"code", definition.code},
                 {"windowsVirtualKeyCode", definition.key_code},
                 {"nativeVirtualKeyCode", definition.key_code}};
    if (!definition.text.empty()) {
        down["text"] = definition.text;
        down["unmodifiedText"] = definition.text;
    }
    json up = {{"type", "keyUp"},
               {"key", definition.key},
               {"code", definition.code},
               {"windowsVirtualKeyCode", definition.key_code},
               {"nativeVirtualKeyCode", definition.key_code}};
    send_in_order({{"Input.dispatchKeyEvent", down, {}, {}}, {"Input.dispatchKeyEvent", up, {}, {}}}, timeout);
}

void Page::insert_text(const std::string& text, int timeout_ms) {
    send("Input.insertText", {{"text", text}}, timeout_ms);
}

void Page::mouse_click(double x, double y, int timeout_ms) {
    const int timeout = resolve_timeout(timeout_ms);
    send_in_order(
        {{"Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}, {}, {}},
         {"Input.dispatchMouseEvent",
          {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}},
          {},
          {}},
         {"Input.dispatchMouseEvent",
          {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}},
          {},
          {}}},
        timeout);
}

} // namespace shelfwise::browser
