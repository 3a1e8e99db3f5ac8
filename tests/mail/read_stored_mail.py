# SPDX-License-Identifier: GPL-3.0-or-later
# Test oracle: reads one message stored by the test SMTP server with Python's own mail parser and
# prints what the result-mail tests compare, as JSON.
import base64, email, email.policy, hashlib, json, sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)

out = {
    "envelope_to": str(msg["X-Envelope-To"]),
    "from": str(msg["From"]),
    "to": str(msg["To"]),
    "subject": str(msg["Subject"]),
    "content_type": msg.get_content_type(),
    "parts": [],
}
for part in msg.iter_parts():
    entry = {
        "content_type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "transfer_encoding": str(part.get("Content-Transfer-Encoding", "")),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
    }
    payload = part.get_payload(decode=True)
    if part.get_content_maintype() == "text":
        entry["text"] = payload.decode(part.get_content_charset() or "utf-8")
    else:
        entry["sha256"] = hashlib.sha256(payload).hexdigest()
        entry["size"] = len(payload)
    out["parts"].append(entry)
json.dump(out, sys.stdout, ensure_ascii=False)
