# The app in headless Chromium, driven by shinytest2 through chromote.

# Skips unless shinytest2, chromote and a Chromium are there
# (tools/install-deps.sh installs them).
skip_without_browser <- function() {
  for (p in c("shiny", "callr", "jsonlite", "shinytest2", "chromote")) {
    if (!requireNamespace(p, quietly = TRUE)) {
      skip(sprintf("the browser tests need the package %s (tools/install-deps.sh installs it)", p))
    }
  }
  if (!nzchar(app_test_chrome())) {
    skip("the browser tests need Chromium: apt-get install chromium, or set CHROMOTE_CHROME")
  }
}

app_test_chrome <- function() {
  chrome <- Sys.getenv("CHROMOTE_CHROME")
  if (nzchar(chrome) && file.exists(chrome)) return(chrome)
  unname(Sys.which("chromium"))
}

# Where the screenshots go (not committed).
app_screens <- function() {
  dir <- Sys.getenv("PEAKGAMMA_APP_SCREENSHOTS", test_path("_screenshots"))
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  dir
}

# The app of the installed package in a fresh headless Chromium, 1280 px
# wide. The browser's sandbox is turned off only when we are root, where
# Chromium refuses to start with it; the machine has no network, so the
# browser's own traffic is switched off. `example`: whether the app starts
# with the shipped example.
app_start <- function(example = TRUE, env = parent.frame()) {
  withr::local_envvar(NOT_CRAN = "true", CHROMOTE_CHROME = app_test_chrome(),
                      PEAKGAMMA_APP_EXAMPLE = if (example) "true" else "false", .local_envir = env)
  root <- identical(Sys.info()[["effective_user"]], "root")
  old <- chromote::get_chrome_args()
  chromote::set_chrome_args(c(
    "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
    if (root) "--no-sandbox"))
  withr::defer(chromote::set_chrome_args(old), envir = env)
  app <- shinytest2::AppDriver$new(system.file("app", package = "peakgamma"),
                                   width = 1280, height = 1000, load_timeout = 60 * 1000,
                                   timeout = 30 * 1000, seed = 1)
  withr::defer(app$stop(), envir = env)
  app
}

# Waits until the background steps have ended (and the screen has caught up).
app_wait_steps <- function(app, timeout = 300) {
  end <- Sys.time() + timeout
  repeat {
    v <- app$get_values(export = TRUE)$export
    if (!isTRUE(v$running)) break
    if (Sys.time() > end) stop("the app's steps did not end in time")
    Sys.sleep(0.3)
  }
  app$wait_for_idle(duration = 300, timeout = 30 * 1000)
  invisible(app$get_values(export = TRUE)$export)
}

# Waits until the app has started a background step.
app_wait_running <- function(app, timeout = 60) {
  end <- Sys.time() + timeout
  repeat {
    v <- app$get_values(export = TRUE)$export
    if (isTRUE(v$running)) return(invisible(v))
    if (Sys.time() > end) stop("the app started no step")
    Sys.sleep(0.1)
  }
}

# A screenshot of the page; `wait`: whether to wait for the screen to be
# idle first (not while a step is running, whose status changes twice a
# second).
app_shot <- function(app, name, wait = TRUE) {
  if (wait) app$wait_for_idle(duration = 300, timeout = 30 * 1000)
  file <- file.path(app_screens(), paste0(name, ".png"))
  unlink(file)
  app$get_screenshot(file)
}

app_ex <- function(f) system.file("extdata", f, package = "peakgamma")
