#!/usr/bin/env bash
# Regenerates the committed seed corpora under fuzz/corpus/ from files the
# programs make: contacts.tbl and a stream file from a short headless broadcast
# with a registration, user.reg from fennick, setup.ini and a language file from
# the program's own settings writer (settings_seed_writer), and the requests the
# viewer applet sends.
# Usage: bench/fuzz/make_seeds.sh [BUILD_DIR]   (a normal build, default build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
corpus=fuzz/corpus
work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$corpus"/{request,message,contacts,stream_file,settings,registry}

# The registry as fennick seeds it.
XDG_CONFIG_HOME="$work/config" HALVORA_DRIVER_PATH="$build/drivers" "$build/fennick"
cp "$work/config/halvora/user.reg" "$corpus/registry/fennick-user.reg"

# A short broadcast: a viewer registers, the program records one second.
port=$((20000 + RANDOM % 20000))
mkdir -p "$work/home"
XDG_CONFIG_HOME="$work/config" HALVORA_DRIVER_PATH="$build/drivers" "$build/halvora" --headless \
  --home "$work/home" --port "$port" --test-pattern --test-tone --camera 0 --record "$work/show.str" &
pid=$!
python3 - "$port" "$corpus" <<'PY'
import socket, sys, time
port, corpus = int(sys.argv[1]), sys.argv[2]
def enc(text):
    return "".join(c if c.isdigit() else "+" if c == " " else "%%%02X" % b
                   for c, b in ((chr(b), b) for b in text.encode()))
requests = {
    "page": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n",
    "client-jar": b"GET /client.jar HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "audiovideo": b"GET /audiovideo HTTP/1.0\r\n\r\n",
    "chat": b"GET /chat HTTP/1.0\r\n\r\n",
    "message": ("GET /message?message=" + enc("Hello World 42") + " HTTP/1.0\r\n\r\n").encode(),
    "call-start": ("GET /message?message=" + enc("~al_start") + " HTTP/1.0\r\n\r\n").encode(),
    "registration": ("GET /message?message=" + enc("registration&name=Ann Lee&company=Acme&email=ann@example.org&phone=555 0100&interest=video") + " HTTP/1.0\r\n\r\n").encode(),
}
for name, req in requests.items():
    open(f"{corpus}/request/{name}", "wb").write(req)
texts = {
    "chat-line": b"Hello World 42",
    "call-start": b"~al_start", "call-stop": b"~al_stop",
    "registration": b"registration&name=Ann Lee&company=Acme&email=ann@example.org&phone=555 0100&interest=video",
    "guest": b"registration&name=guest&company=unknown&email=unknown&phone=unknown&interest=unknown",
}
for name, text in texts.items():
    open(f"{corpus}/message/{name}", "wb").write(text)
deadline = time.time() + 30
while True:
    try:
        chat = socket.create_connection(("127.0.0.1", port), timeout=5); break
    except OSError:
        if time.time() > deadline: raise
        time.sleep(0.2)
chat.sendall(requests["chat"]); chat.recv(100)
r = socket.create_connection(("127.0.0.1", port), timeout=5)
r.sendall(requests["registration"]); r.recv(100); r.close()
time.sleep(1.5)
chat.close()
PY
kill -TERM "$pid"; wait "$pid" || true; pid=
cp "$work/home/contacts.tbl" "$corpus/contacts/registered.tbl"
# The recording, and its first records alone (a small seed that still holds
# video, audio and header pages).
python3 - "$work/show.str" "$corpus/stream_file" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at, n = 0, 0
while at + 4 <= len(data) and at < 6000:
    at += 4 + (data[at] | data[at + 1] << 8); n += 1
open(sys.argv[2] + "/recording-start.str", "wb").write(data[:at])
open(sys.argv[2] + "/one-record.str", "wb").write(data[:4 + (data[0] | data[1] << 8)])
PY

# setup.ini and a language file as the settings writer leaves them; the three
# lines in front are the section, key and value the target looks up and writes.
"$build/settings_seed_writer" "$work/setup.ini" SETTINGS SKIN blue.skn SETTINGS LanguageFileName english.lng
printf 'SETTINGS\nLanguageFileName\nrussian.lng\n' | cat - "$work/setup.ini" > "$corpus/settings/setup.ini"
"$build/settings_seed_writer" "$work/english.lng" Form1 Caption "Proxy server" Form1 Label8 "Mode:" \
  Form2 Label5 "Language" Language Lang English
printf 'Form1\nLabel8\n"Режим: "\n' | cat - "$work/english.lng" > "$corpus/settings/english.lng"
echo "seeds written under $corpus"
