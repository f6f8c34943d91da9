#!/usr/bin/env bash
# Installs what building, testing, the demo and the vignette need, when it is
# missing: the R packages Rcpp, RcppArmadillo, BH, future, future.apply,
# parallelly, progressr (studies and batches run on the future framework),
# digest (SHA-256 keys of stored results and checksums of files), yaml (lab
# configuration files), testthat, xml2
# (testthat's runner of the C++ unit tests reads its results with it), knitr
# and rmarkdown, and pandoc.  Where we are root (or have password-less sudo) on
# Debian, Debian's builds via apt (from apt's configured sources); otherwise
# the R packages from the repositories R is set up with (getOption("repos")).
# Where R has none (the placeholder "@CRAN@"), set one first, for instance
# options(repos = c(CRAN = "<a CRAN mirror>")) in ~/.Rprofile.
#   tools/install-deps.sh
set -euo pipefail

# The app and its browser tests: a step of their own (tools/install-app-deps.sh).
bash "$(dirname "$0")/install-app-deps.sh"

# With PEAKGAMMA_SCHEDULER=1 (CI sets it): also Slurm, munge, batchtools and
# future.batchtools, for the scheduler tests.
if [ "${PEAKGAMMA_SCHEDULER:-0}" = 1 ]; then bash "$(dirname "$0")/install-scheduler.sh"; fi

r_pkgs=(Rcpp RcppArmadillo BH digest yaml future future.apply parallelly progressr testthat xml2 knitr
        rmarkdown)
deb_pkgs=(r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-bh r-cran-digest r-cran-yaml r-cran-future
          r-cran-future.apply r-cran-parallelly r-cran-progressr r-cran-testthat
          r-cran-xml2 r-cran-knitr r-cran-rmarkdown pandoc)

# The R packages of r_pkgs that R cannot load (all of them without R).
missing_r() {
  if ! command -v Rscript >/dev/null 2>&1; then echo "${r_pkgs[*]}"; return; fi
  Rscript -e "p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])" \
    "${r_pkgs[@]}" 2>/dev/null || echo "${r_pkgs[*]}"
}
have_pandoc() { command -v pandoc >/dev/null 2>&1; }

missing=$(missing_r)
if [ -z "$missing" ] && have_pandoc; then exit 0; fi
have_pandoc || missing="$missing pandoc"
echo "missing: $missing"

sudo=""
if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo="sudo -n"
fi
if { [ "$(id -u)" = 0 ] || [ -n "$sudo" ]; } && command -v apt-get >/dev/null 2>&1; then
  echo "installing with apt: ${deb_pkgs[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${deb_pkgs[@]}" >/dev/null
  missing=$(missing_r)
  [ -z "$missing" ] && exit 0
  echo "still missing after apt: $missing"
fi

if ! command -v Rscript >/dev/null 2>&1; then
  echo "R is not installed: install R (on Debian: apt-get install ${deb_pkgs[*]})" >&2
  exit 1
fi
missing=$(missing_r)
if [ -n "$missing" ]; then
  echo "installing from R's package repositories: $missing"
  # shellcheck disable=SC2086
  Rscript -e '
    repos <- getOption("repos")
    repos <- repos[!is.na(repos) & nzchar(repos) & repos != "@CRAN@"]
    if (!length(repos)) {
      stop("R has no package repository set (getOption(\"repos\") is \"@CRAN@\"): set one, ",
           "e.g. options(repos = c(CRAN = \"<a CRAN mirror>\")) in ~/.Rprofile", call. = FALSE)
    }
    install.packages(commandArgs(TRUE), repos = repos)' $missing
  missing=$(missing_r)
  if [ -n "$missing" ]; then echo "could not install: $missing" >&2; exit 1; fi
fi
if ! have_pandoc; then
  # The build and the tests do without it; building the vignette does not.
  echo "pandoc is not installed: the vignette (make check) needs it" \
       "(on Debian: apt-get install pandoc; elsewhere https://pandoc.org)" >&2
fi
