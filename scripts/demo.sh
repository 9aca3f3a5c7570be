#!/usr/bin/env bash
# Starts the local Norvak service with the demo office and opens the desktop program on it.
# Closing the window stops the service. Without a display the window runs on a virtual screen
# (Xvfb) and a screenshot of the first screen is saved.
#   bash scripts/demo.sh [BUILD_DIR]
# Environment: NORVAK_DEMO_DATA (data folder), NORVAK_DEMO_API_PORT / NORVAK_DEMO_SITE_PORT.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${1:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac

SERVICE="$BUILD_DIR/service/norvak-service"
DESKTOP="$BUILD_DIR/host/norvak"
DATA=${NORVAK_DEMO_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/norvak-demo}
API_PORT=${NORVAK_DEMO_API_PORT:-47801}
SITE_PORT=${NORVAK_DEMO_SITE_PORT:-47802}
DEPLOYMENT="$DATA/deployment.json"
LOG="$DATA/service.log"

if [ ! -x "$SERVICE" ]; then
  echo "demo: $SERVICE bulunamadı; önce 'make build' çalıştırın." >&2
  exit 1
fi
mkdir -p "$DATA"
chmod 700 "$DATA"

service_pid=""
desktop_pid=""
cleanup() {
  if [ -n "$desktop_pid" ] && kill -0 "$desktop_pid" 2>/dev/null; then
    kill -- "-$desktop_pid" 2>/dev/null || kill "$desktop_pid" 2>/dev/null || true
  fi
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    echo "demo: yerel Norvak hizmeti durduruldu."
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_service() {
  : >"$LOG"
  "$SERVICE" --data "$DATA/service" --api-port "$1" --site-port "$2" --seed demo \
    --deployment-out "$DEPLOYMENT" >"$LOG" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 600); do
    if grep -q '^norvak-service ready' "$LOG"; then return 0; fi
    if ! kill -0 "$service_pid" 2>/dev/null; then
      wait "$service_pid" 2>/dev/null || true
      service_pid=""
      return 1
    fi
    sleep 0.1
  done
  return 1
}

echo "demo: yerel Norvak hizmeti başlatılıyor (veriler: $DATA)…"
if ! start_service "$API_PORT" "$SITE_PORT"; then
  # The usual ports are taken (another demo?): let the service pick free ones.
  echo "demo: $API_PORT/$SITE_PORT portları kullanılamadı; boş portlar seçiliyor." >&2
  if ! start_service 0 0; then
    echo "demo: hizmet başlatılamadı:" >&2
    cat "$LOG" >&2
    exit 1
  fi
fi
grep '^norvak-service ready' "$LOG" | sed 's/^/demo: /'
echo "demo: dağıtım dosyası: $DEPLOYMENT"
echo "demo: demo hesapları README.md içindeki \"Demo hesapları / Demo accounts\" bölümünde."

if [ ! -x "$DESKTOP" ]; then
  echo "demo: masaüstü programı ($DESKTOP) henüz derlenmemiş; yalnızca hizmet çalışıyor." >&2
  if [ -t 0 ]; then
    echo "demo: durdurmak için Ctrl+C."
    wait "$service_pid"
  fi
  exit 0
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: Norvak açılıyor; pencereyi kapatınca hizmet de durur."
  "$DESKTOP" --deployment "$DEPLOYMENT" &
  desktop_pid=$!
  wait "$desktop_pid" || true
  desktop_pid=""
  exit 0
fi

# No display: run the window on a virtual screen and keep a picture of its first screen.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "demo: ekran yok ve xvfb-run bulunamadı; 'make deps' ile kurun." >&2
  exit 1
fi
SHOT="$DATA/norvak-first-screen.png"
rm -f "$SHOT"
echo "demo: ekran bulunamadı; Norvak sanal ekranda (Xvfb) çalıştırılıyor…"
QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
  setsid xvfb-run -a -s "-screen 0 1440x900x24" "$DESKTOP" --deployment "$DEPLOYMENT" --screenshot "$SHOT" \
  >"$DATA/desktop.log" 2>&1 &
desktop_pid=$!
for _ in $(seq 1 600); do
  [ -s "$SHOT" ] && break
  kill -0 "$desktop_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -s "$SHOT" ]; then
  echo "demo: ilk ekranın görüntüsü kaydedildi: $SHOT"
else
  echo "demo: ekran görüntüsü alınamadı; program çıktısı: $DATA/desktop.log" >&2
fi
cat <<MSG
demo: Pencereyi görmek için bir ekran bağlayın ve 'make demo' komutunu yeniden çalıştırın:
demo:   - masaüstü oturumunda bir terminalden, ya da
demo:   - uzaktan 'ssh -X kullanıcı@makine' ile bağlanıp (DISPLAY ayarlı olur).
MSG
if [ -t 0 ] && kill -0 "$desktop_pid" 2>/dev/null; then
  echo "demo: program sanal ekranda çalışmaya devam ediyor; durdurmak için Ctrl+C."
  wait "$desktop_pid" || true
  desktop_pid=""
fi
