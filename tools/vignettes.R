# Puts the built vignettes into the package installed in LIB, so that
# vignette("case-to-lr", package = "peakgamma") finds them after
# `make install` (and so after `make test` and `make demo`):
#
#   Rscript tools/vignettes.R LIB
#
# Building them runs every fit of the vignettes (minutes), so the result is
# kept in a cache keyed by a hash of the sources (R/, src/, inst/,
# vignettes/, DESCRIPTION, NAMESPACE) and the R version: the build runs
# only when one of them changed. The cache is
# ${PEAKGAMMA_VIGNETTE_CACHE:-${XDG_CACHE_HOME:-~/.cache}/peakgamma-vignettes},
# outside the work tree, so that fresh clones on the same machine share it;
# the five newest builds are kept. Without pandoc (or knitr and rmarkdown)
# the vignettes are not built and the script says so; the installation
# stands either way.
args <- commandArgs(TRUE)
if (length(args) != 1) stop("usage: Rscript tools/vignettes.R LIB")
lib <- normalizePath(args[1], mustWork = TRUE)
installed <- file.path(lib, "peakgamma")
if (!dir.exists(installed)) stop("peakgamma is not installed in ", lib)

note <- function(...) cat("vignettes:", sprintf(...), "\n")
if (!all(vapply(c("knitr", "rmarkdown"), requireNamespace, logical(1), quietly = TRUE)) ||
    !rmarkdown::pandoc_available()) {
  note("not built: they need knitr, rmarkdown and pandoc (tools/install-deps.sh installs them)")
  quit(status = 0)
}

# The hash of what the built vignettes depend on.
source_hash <- function() {
  files <- c("DESCRIPTION", "NAMESPACE",
             list.files(c("R", "src", "inst", "vignettes"), recursive = TRUE, full.names = TRUE))
  files <- files[!grepl("\\.(o|so|dll)$|^vignettes/.*\\.(html|R)$", files)]
  files <- sort(files)
  listing <- tempfile()
  writeLines(c(R.version.string, paste(files, tools::md5sum(files))), listing)
  unname(tools::md5sum(listing))
}

cache_root <- Sys.getenv("PEAKGAMMA_VIGNETTE_CACHE", file.path(
  Sys.getenv("XDG_CACHE_HOME", file.path(path.expand("~"), ".cache")), "peakgamma-vignettes"))
hash <- source_hash()
cache <- file.path(cache_root, hash)

# Copies built vignettes (doc/ and vignette.rds in `dir`) into the installed
# package, with the index R writes for a built tarball.
install_from <- function(dir) {
  doc <- file.path(installed, "doc")
  dir.create(doc, showWarnings = FALSE)
  invisible(file.copy(list.files(file.path(dir, "doc"), full.names = TRUE), doc, overwrite = TRUE))
  index <- readRDS(file.path(dir, "vignette.rds"))
  invisible(file.copy(file.path(dir, "vignette.rds"), file.path(installed, "Meta", "vignette.rds"),
                      overwrite = TRUE))
  tools:::.writeVignetteHtmlIndex("peakgamma", file.path(doc, "index.html"), index)
  note("installed: %s", paste(sub("\\.Rmd$", "", index$File), collapse = ", "))
}

# Builds the vignettes of a copy of the sources against the installed
# package, as R CMD build does: outputs, sources and tangled code in doc/,
# the index in vignette.rds. Installs them, and keeps them in the cache
# when it can be written.
build_and_install <- function() {
  work <- tempfile("peakgamma-vignettes-")
  dir.create(file.path(work, "pkg"), recursive = TRUE)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  pkg <- file.path(work, "pkg")
  file.copy(c("DESCRIPTION", "NAMESPACE", "vignettes"), pkg, recursive = TRUE)
  unlink(list.files(file.path(pkg, "vignettes"), "\\.(html|R)$", full.names = TRUE))
  t0 <- proc.time()[["elapsed"]]
  note("building, once for these sources (the result is cached in %s)", cache_root)
  tools::buildVignettes(dir = pkg, tangle = TRUE, quiet = TRUE)
  vigns <- tools::pkgVignettes(dir = pkg, output = TRUE, source = TRUE)
  staged <- file.path(work, hash)
  dir.create(file.path(staged, "doc"), recursive = TRUE)
  invisible(file.copy(c(vigns$docs, vigns$outputs, unlist(vigns$sources)), file.path(staged, "doc")))
  # The index as R CMD build writes it into build/vignette.rds.
  saveRDS(tools:::.build_vignette_index(vigns), file.path(staged, "vignette.rds"))
  note("built in %.0f s", proc.time()[["elapsed"]] - t0)
  install_from(staged)
  # Another build of the same sources may have finished meanwhile: either
  # copy will do. A cache that cannot be written costs only the next build.
  dir.create(cache_root, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(cache) && !suppressWarnings(file.rename(staged, cache))) {
    suppressWarnings(file.copy(staged, cache_root, recursive = TRUE))
  }
  builds <- list.dirs(cache_root, recursive = FALSE)
  old <- builds[order(file.mtime(builds), decreasing = TRUE)][-seq_len(5)]
  unlink(old[!is.na(old)], recursive = TRUE)
}

if (file.exists(file.path(cache, "vignette.rds"))) {
  note("from the cache (%s)", hash)
  Sys.setFileTime(cache, Sys.time())
  install_from(cache)
} else {
  build_and_install()
}
