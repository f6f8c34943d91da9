#!/usr/bin/env bash
# Installs what the app (run_app()) and its browser tests need, when it is
# missing: shiny, callr, jsonlite and most of shinytest2's dependencies and
# the browser (Chromium) from Debian where we are root (or have password-less
# sudo) on Debian; AsioHeaders, websocket, chromote and shinytest2, which
# Debian lacks, from the CRAN repository R is set up with
# (getOption("repos")). websocket is built against OpenSSL (libssl-dev).
# tools/install-deps.sh runs it.
#   tools/install-app-deps.sh
set -euo pipefail

app_r_pkgs=(shiny callr jsonlite ps shinytest2 chromote websocket)
app_deb_pkgs=(r-cran-shiny r-cran-callr r-cran-processx r-cran-ps r-cran-httpuv r-cran-later
              r-cran-promises r-cran-jsonlite r-cran-pingr r-cran-checkmate r-cran-fs
              r-cran-globals r-cran-lifecycle r-cran-httr2 r-cran-rlang r-cran-withr r-cran-r6
              r-cran-magrittr r-cran-cpp11 r-cran-curl r-cran-fastmap r-cran-zip r-cran-pkgload
              r-cran-rmarkdown libssl-dev chromium)

missing_r() {
  if ! command -v Rscript >/dev/null 2>&1; then echo "${app_r_pkgs[*]}"; return; fi
  Rscript -e "p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])" \
    "${app_r_pkgs[@]}" 2>/dev/null || echo "${app_r_pkgs[*]}"
}
have_chromium() {
  { [ -n "${CHROMOTE_CHROME:-}" ] && [ -x "${CHROMOTE_CHROME}" ]; } || command -v chromium >/dev/null 2>&1
}

missing=$(missing_r)
if [ -z "$missing" ] && have_chromium; then exit 0; fi
echo "the app and its browser tests miss: $missing$(have_chromium || echo ' chromium')"

sudo=""
if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo="sudo -n"
fi
if { [ "$(id -u)" = 0 ] || [ -n "$sudo" ]; } && command -v apt-get >/dev/null 2>&1; then
  echo "installing with apt: ${app_deb_pkgs[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${app_deb_pkgs[@]}" >/dev/null
fi
if ! have_chromium; then
  echo "Chromium is not installed: the browser tests skip (on Debian: apt-get install chromium;" \
       "or set CHROMOTE_CHROME to a Chrome or Chromium)" >&2
fi

missing=$(missing_r)
[ -z "$missing" ] && exit 0
if ! command -v Rscript >/dev/null 2>&1; then
  echo "R is not installed: install R first (tools/install-deps.sh)" >&2
  exit 1
fi
repo=$(Rscript -e 'cat(getOption("repos")[["CRAN"]])' 2>/dev/null || true)
if [ -z "$repo" ] || [ "$repo" = "@CRAN@" ]; then
  echo "R has no CRAN repository set, so $missing cannot be installed: set one, e.g. in" \
       "~/.Rprofile: options(repos = c(CRAN = \"<the address of a CRAN mirror>\"))" >&2
  exit 1
fi
echo "installing from CRAN: $missing"
# shellcheck disable=SC2086
Rscript -e 'install.packages(commandArgs(TRUE), repos = getOption("repos"))' $missing
missing=$(missing_r)
if [ -n "$missing" ]; then echo "could not install: $missing" >&2; exit 1; fi
