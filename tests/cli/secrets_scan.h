// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A search for secrets in files: every file under a folder, the members of zip archives (xlsx
// workbooks) and the text chunks of PNG images, each for a secret written raw, percent-encoded,
// Base64-encoded (at any alignment, both alphabets), JSON-escaped or HTML-escaped.

#include <filesystem>
#include <string>
#include <vector>

namespace shelfwise::testing {

struct Secret {
    std::string label; // what it is, for the report ("card 1 password")
    std::string value;
};

// One way a secret can be written, as searched for.
struct SecretForm {
    std::string label; // "raw", "percent", "base64", ...
    std::string text;
};

// The forms searched for: distinct, non-empty.
std::vector<SecretForm> forms_of(const std::string& value);

// One part of a file that is searched on its own: the file's bytes, a zip member, a PNG text chunk.
struct ScanView {
    std::filesystem::path file;
    std::string part; // "" for the file itself, "zip:xl/sharedStrings.xml", "png:tEXt", ...
    std::string bytes;
};

// The file and what it holds (members of an archive, text chunks of an image).
std::vector<ScanView> views_of(const std::filesystem::path& file);

struct SecretHit {
    std::filesystem::path file;
    std::string part;
    std::size_t offset = 0;
    std::string secret; // its label
    std::string form;

    std::string describe() const;
};

// Every place in the view where one of the secrets stands in one of its forms.
std::vector<SecretHit> find_secrets(const ScanView& view, const std::vector<Secret>& secrets);

} // namespace shelfwise::testing
