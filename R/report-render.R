# What the case report and the validation report share: a template
# rendered in a directory of its own, the versions block of their audits,
# and the PDF printed from the HTML by Chromium.

# Renders a template of the package's report/ folder with `report` in its
# environment (whose parent is the namespace), in a directory of its own
# under tempdir() under fixed names; returns the HTML's path there (the
# caller removes the directory).
render_report_template <- function(template_name, report, quiet) {
  for (p in c("rmarkdown", "knitr")) {
    if (!requireNamespace(p, quietly = TRUE)) {
      stop(sprintf("the report needs the package %s, which is not installed", p), call. = FALSE)
    }
  }
  if (!rmarkdown::pandoc_available()) {
    stop("the report needs pandoc, which is not installed", call. = FALSE)
  }
  work <- tempfile("peakgamma-report-")
  dir.create(work)
  input <- file.path(work, "report.Rmd")
  file.copy(system.file("report", template_name, package = "peakgamma"), input)
  env <- new.env(parent = asNamespace("peakgamma"))
  env$report <- report
  tryCatch(rmarkdown::render(input, output_file = "report.html", output_dir = work,
                             intermediates_dir = work, knit_root_dir = work, envir = env,
                             quiet = quiet),
           error = function(e) {
             unlink(work, recursive = TRUE)
             stop(e)
           })
}

# R, the platform and the versions of `packages` ("not installed" where one
# is missing): the part of an audit block every report shares.
session_versions <- function(packages) {
  version <- function(p) {
    if (requireNamespace(p, quietly = TRUE)) as.character(utils::packageVersion(p))
    else "not installed"
  }
  list(r = R.version.string, platform = utils::sessionInfo()$running,
       architecture = R.version$platform,
       packages = data.frame(package = packages,
                             version = vapply(packages, version, character(1)),
                             row.names = NULL, stringsAsFactors = FALSE))
}

#' Print an HTML file to PDF with Chromium
#'
#' Runs a Chromium or Chrome browser found on the `PATH` (`chromium`,
#' `chromium-browser`, `google-chrome`, or the program `browser`) headless,
#' with its own fresh profile, to print `html` to `pdf` (A4, without the
#' browser's header and footer). The browser's sandbox stays on: where it
#' cannot run (as root, or in some containers) the browser fails, and the
#' error says so; a caller who knows that the page is safe may pass
#' `--no-sandbox` in `browser_args`.
#'
#' @param html The HTML file.
#' @param pdf The PDF file to write (replaced if it exists).
#' @param browser The browser's program, or `NULL` to look for one.
#' @param browser_args Further command-line arguments for the browser.
#' @param timeout Seconds to wait for the browser.
#' @return `pdf`, invisibly.
#' @export
html_to_pdf <- function(html, pdf, browser = NULL, browser_args = character(), timeout = 120) {
  check_string(html, "html", "one file name")
  check_string(pdf, "pdf", "one file name")
  if (!file.exists(html)) stop(sprintf("html does not exist: %s", html), call. = FALSE)
  if (!is.character(browser_args) || anyNA(browser_args)) {
    stop("browser_args must be a character vector", call. = FALSE)
  }
  if (is.null(browser)) {
    found <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
    found <- found[nzchar(found)]
    if (!length(found)) {
      stop(paste0("printing to PDF needs a Chromium or Chrome browser on the PATH ",
                  "(chromium, chromium-browser or google-chrome); none was found"),
           call. = FALSE)
    }
    browser <- found[[1]]
  }
  profile <- tempfile("peakgamma-browser-")
  dir.create(profile)
  on.exit(unlink(profile, recursive = TRUE), add = TRUE)
  target <- normalizePath(pdf, mustWork = FALSE)
  unlink(target)
  args <- c("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-pdf-header-footer",
            paste0("--user-data-dir=", shQuote(profile)),
            paste0("--print-to-pdf=", shQuote(target)), browser_args,
            shQuote(paste0("file://", normalizePath(html))))
  log <- suppressWarnings(system2(browser, args, stdout = TRUE, stderr = TRUE,
                                  timeout = timeout))
  if (!file.exists(target) || file.size(target) == 0) {
    stop(sprintf("the browser %s did not print the PDF: %s", browser,
                 paste(utils::tail(log, 5), collapse = " | ")), call. = FALSE)
  }
  invisible(pdf)
}
