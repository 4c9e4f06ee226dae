#!/usr/bin/env bash
# Load figures for the running checker, next to nginx (one worker) serving the
# same static files on the same machine in the same run, over HTTP and (with a
# TLS program and port 8001 free) over HTTPS with a throwaway self-signed
# certificate. Loopback only; each wrk run lasts a fixed short time. Not part
# of the test suite.
#   bench/load/run.sh [build/app/Zorbel_ssl] [seconds per run]
# Installs what it needs and is missing (wrk, nginx-light, openssl, strace) with
# apt-get: directly as root, through sudo otherwise.
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=$(realpath "${1:-build/app/Zorbel_ssl}")
seconds=${2:-10}
missing=()
for pair in wrk:wrk nginx:nginx-light openssl:openssl strace:strace; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq >/dev/null
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers run as another user
cleanup() {
  [ -n "${zorbel_pid:-}" ] && kill "$zorbel_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Static files are served from the context's document root, "nix" in the
# working folder by default.
mkdir -p "$work/nix" "$work/bin"
head -c 5120 /dev/zero | tr '\0' 'x' > "$work/nix/static5k.html"
head -c 1048576 /dev/zero | tr '\0' 'y' > "$work/nix/static1m.html"
# The TLS program reads cacert.pem and privkey.pem in its working folder.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/privkey.pem" -out "$work/cacert.pem" \
  -days 2 -subj /CN=127.0.0.1 2>/dev/null
https_free=1
if command -v ss >/dev/null && ss -ltn | grep -q '127.0.0.1:8001 '; then https_free=0; fi
# A TLS program opens its plain address and its HTTPS one; the rows below that
# are not marked HTTPS use the plain one.
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# The checker, fed from a FIFO so that it keeps running until we say "quit".
mkfifo "$work/stdin"
(cd "$work" && PATH="$work/bin:$PATH" exec "$binary" < "$work/stdin" > "$work/stdout.txt") &
zorbel_pid=$!
exec 3> "$work/stdin"
for _ in $(seq 100); do grep -q '^http://' "$work/opened.txt" 2>/dev/null && break; sleep 0.1; done
address=$(grep -m1 '^http://' "$work/opened.txt")
echo "checker at $address"

# nginx with one worker process on a free port, serving the same folder.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
nginx_port=$(free_port)
nginx_tls_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server { listen 127.0.0.1:$nginx_port; root $work/nix; }
  server {
    listen 127.0.0.1:$nginx_tls_port ssl;
    ssl_certificate $work/cacert.pem;
    ssl_certificate_key $work/privkey.pem;
    root $work/nix;
  }
}
CONF
nginx -c "$work/nginx.conf"
sleep 0.5
nginx_worker=$(pgrep -P "$(cat "$work/nginx.pid")" | head -n1)

run() {
  echo "== $1"
  shift
  wrk --latency "$@" | grep -E 'Requests/sec|Latency|50%|90%|99%|Non-2xx|Socket errors|requests in'
}

# Three rounds taking turns, so both meet the same load from the rest of the
# machine; then one connection each (latency).
for round in 1 2 3; do
  run "round $round, checker: static 5 KB file, 50 connections, ${seconds} s" -t4 -c50 -d"${seconds}s" "$address/static5k.html"
  run "round $round, nginx (1 worker): static 5 KB file, 50 connections, ${seconds} s" -t4 -c50 -d"${seconds}s" "http://127.0.0.1:$nginx_port/static5k.html"
done
# One kept-alive connection, each request sent once the answer before has
# come: an answer held back on the server (a short segment waiting for the
# client's delayed acknowledgement) shows in the p99 latency.
one_connection() {  # label checker-base nginx-base
  local label=$1 checker=$2 nginx=$3 file
  for file in static5k.html static1m.html; do
    run "checker$label: $file, 1 keep-alive connection, ${seconds} s" -t1 -c1 -d"${seconds}s" "$checker/$file"
    run "nginx (1 worker)$label: $file, 1 keep-alive connection, ${seconds} s" -t1 -c1 -d"${seconds}s" "$nginx/$file"
  done
}
one_connection "" "$address" "http://127.0.0.1:$nginx_port"

# System calls per keep-alive GET of the 1 MB file on one connection: strace
# counts every call of the serving process, all its threads, while a client asks
# for the file 200 times, less what the same process calls when left idle for as
# long (the checker's timers tick meanwhile; nginx's worker sleeps).
cat > "$work/gets.py" <<'PY'
import socket, sys, time, urllib.parse
address, count = urllib.parse.urlsplit(sys.argv[1]), int(sys.argv[2])
conn = socket.create_connection((address.hostname, address.port), timeout=30)
request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % address.path).encode()
start = time.monotonic()
for _ in range(count):
    conn.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            sys.exit("connection closed")
        data += piece
    head, body = data.split(b"\r\n\r\n", 1)
    length = int([line.split(b":")[1] for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:")][0])
    got = len(body)
    while got < length:
        piece = conn.recv(1 << 20)
        if not piece:
            sys.exit("connection closed")
        got += len(piece)
print("%.3f" % (time.monotonic() - start))
PY
traced_calls() {  # pid output-file: strace -c of the process until SIGINT
  strace -f -c -p "$1" -o "$2" 2>/dev/null &
  tracer=$!
  sleep 1  # attached to every thread
}
total_calls() { awk '/^------/ {s++} s == 2 && / total$/ {n = $4} END {print n + 0}' "$1"; }
syscalls_per_get() {  # label pid url
  local label=$1 pid=$2 url=$3 count=200 took busy idle
  traced_calls "$pid" "$work/strace-busy.txt"
  took=$(python3 "$work/gets.py" "$url" "$count")
  kill -INT "$tracer"; wait "$tracer" || true
  traced_calls "$pid" "$work/strace-idle.txt"
  sleep "$took"
  kill -INT "$tracer"; wait "$tracer" || true
  busy=$(total_calls "$work/strace-busy.txt")
  idle=$(total_calls "$work/strace-idle.txt")
  echo "== $label: system calls per GET of the 1 MB file, 1 connection, $count GETs in $took s"
  echo "  $(( (busy - idle) * 10 / count / 10 )).$(( (busy - idle) * 10 / count % 10 )) per GET ($busy calls, $idle when idle as long)"
  awk '/^------/ {s++; next} s == 1 && NF >= 5 {printf "  %s %d", $NF, $4} END {print ""}' \
    "$work/strace-busy.txt"
}
syscalls_per_get "checker" "$zorbel_pid" "$address/static1m.html"
syscalls_per_get "nginx (1 worker)" "$nginx_worker" "http://127.0.0.1:$nginx_port/static1m.html"

# HTTPS: the same files, three rounds taking turns, with the CPU time the
# serving process spent per request (from /proc: user + system, all threads).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
run_cpu() {
  local label=$1 pid=$2 before out count after
  shift 2
  before=$(cpu_ticks "$pid")
  out=$(wrk "$@")
  after=$(cpu_ticks "$pid")
  count=$(echo "$out" | awk '/requests in/{print $1}')
  echo "== $label"
  echo "$out" | grep -E 'Requests/sec|Non-2xx|Socket errors|requests in'
  echo "  CPU per request: $(( (after - before) * 1000000 / $(getconf CLK_TCK) / (count > 0 ? count : 1) )) us"
}
for _ in $(seq 50); do
  [ "$https_free" = 1 ] && ss -ltn 2>/dev/null | grep -q '127.0.0.1:8001 ' && break
  sleep 0.1
done
if [ "$https_free" = 1 ] && ss -ltn 2>/dev/null | grep -q '127.0.0.1:8001 '; then
  for file in static5k.html static1m.html; do
    for round in 1 2 3; do
      run_cpu "round $round, checker over HTTPS: $file, 50 connections, ${seconds} s" "$zorbel_pid" \
        -t4 -c50 -d"${seconds}s" "https://127.0.0.1:8001/$file"
      run_cpu "round $round, nginx (1 worker) over HTTPS: $file, 50 connections, ${seconds} s" \
        "$nginx_worker" -t4 -c50 -d"${seconds}s" "https://127.0.0.1:$nginx_tls_port/$file"
    done
  done
  one_connection " over HTTPS" "https://127.0.0.1:8001" "https://127.0.0.1:$nginx_tls_port"
  # Many connections at once: the slowest answers (p99) show any pass that
  # stalls the serving threads, such as a give-back walking every arena.
  for round in 1 2 3; do
    run "round $round, checker over HTTPS: static 5 KB file, 400 connections, ${seconds} s" \
      -t4 -c400 -d"${seconds}s" "https://127.0.0.1:8001/static5k.html"
    run "round $round, nginx (1 worker) over HTTPS: static 5 KB file, 400 connections, ${seconds} s" \
      -t4 -c400 -d"${seconds}s" "https://127.0.0.1:$nginx_tls_port/static5k.html"
  done
else
  echo "== HTTPS rows skipped: $binary serves no HTTPS, or port 8001 was taken"
fi

# The checker's upload route with a 1 MB page, on one context (a context
# handles one request at a time, so this is the speed of one check after another).
# The new page's id stands in the forward form's hidden input.
lyraxid=$(curl -s "$address/" | grep -o 'name="lyraxid" type="hidden" value="lyraxid[0-9A-F]\{16\}kjyde"' |
  grep -o 'lyraxid[0-9A-F]\{16\}kjyde' | head -n1)
python3 - "$work" "$lyraxid" <<'PY'
import sys
work, lyraxid = sys.argv[1], sys.argv[2]
rows = "".join("<p class='c%d'>row %d <b>bold</b> <span style='color:red'>x</span></p>\n" % (i, i)
               for i in range(16000))
page = "<html><head><title>bench</title></head><body>\n" + rows + "</body></html>\n"
boundary = "----zorbelbench"
body = ("--%s\r\nContent-Disposition: form-data; name=\"lyraxid\"\r\n\r\n%s\r\n"
        "--%s\r\nContent-Disposition: form-data; name=\"lyraxcommand\"\r\n\r\nloadfile\r\n"
        "--%s\r\nContent-Disposition: form-data; name=\"htmlfile\"; filename=\"bench.html\"\r\n"
        "Content-Type: text/html\r\n\r\n%s\r\n--%s--\r\n"
        % (boundary, lyraxid, boundary, boundary, page, boundary))
# The body is read from a file: a Lua long string would turn its CR LF into LF.
open(work + "/upload.body", "w", newline="").write(body)
lua = ('wrk.method = "POST"\nwrk.headers["Content-Type"] = "multipart/form-data; boundary=%s"\n'
       'local f = io.open("%s/upload.body", "rb")\nwrk.body = f:read("*a")\nf:close()\n'
       % (boundary, work))
open(work + "/upload.lua", "w").write(lua)
print("upload body: %d bytes" % len(body))
PY
run "checker: upload and check a 1 MB page, 4 connections, ${seconds} s" -t1 -c4 -d"${seconds}s" -s "$work/upload.lua" "$address/zorbel-file"

echo quit >&3
exec 3>&-
wait "$zorbel_pid" || true
zorbel_pid=
