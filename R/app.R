# The analyst's app: a Shiny interface over the package's functions. Each
# screen is a module of its own file (R/app-*.R); this file starts the app,
# lays out the screens and holds the state they share.

#' The analyst's app
#'
#' Starts an interactive app in the web browser that takes a case from its
#' files to the likelihood ratio and the case report without writing R code:
#' **Import** (peak export, references, frequencies or a shipped database,
#' the kit, or a lab configuration file from [read_lab_config()] that sets
#' them and the model settings; what was read and what was left out, and
#' the readers' messages in full), **Data** (an electropherogram-like view per dye and replicate
#' and the table of peaks), **Hypotheses** (the persons, the number of
#' contributors, a relative, the model settings, and the number of
#' contributors table), **Run** (each step with its estimated work before it
#' starts, progress and cancel), **Results** (the LR with its verbal
#' equivalent, per marker, the fitted parameters, observed against expected
#' heights, the deconvolution, the non-contributor test and diagnostics),
#' **Report** (the HTML case report) and **Project** (the whole case, with
#' its lab configuration and investigative search, saved to one file and
#' opened again).
#'
#' The app computes nothing of its own: every number comes from
#' [read_case()], [hypothesis()], [likelihood_ratio()], [deconvolve()],
#' [non_contributor_test()], [number_of_contributors()] and [case_report()].
#' Fits run in a background R process, so the app stays responsive and
#' *Cancel* ends a computation at once. Uploaded files are copied under fixed
#' names into a temporary folder of the session; their names are shown,
#' never used as paths. The app listens on `host`, by default only the
#' local machine.
#'
#' Needs the packages shiny, callr and jsonlite (suggested, not imported).
#'
#' @param example Whether to start with the shipped GlobalFiler example
#'   loaded (its peak export, references, the `"norway"` frequencies and its
#'   settings).
#' @param host The address to listen on; `"127.0.0.1"` (the default) admits
#'   only this machine.
#' @param port The port, or `NULL` for one shiny picks.
#' @param launch_browser Whether to open the app in the web browser.
#' @return Does not return while the app runs.
#' @examples
#' if (interactive()) run_app()
#' @export
run_app <- function(example = TRUE, host = "127.0.0.1", port = NULL,
                    launch_browser = interactive()) {
  check_switch(example, "example")
  check_string(host, "host", "an address such as \"127.0.0.1\"")
  if (!is.null(port)) check_count(port, "port", 1, 65535)
  check_switch(launch_browser, "launch_browser")
  app_require()
  shiny::runApp(app_shiny(example), host = host, port = port,
                launch.browser = launch_browser)
}

# The packages the app needs beyond the package's own imports.
app_packages <- c("shiny", "callr", "jsonlite")

app_require <- function() {
  missing <- app_packages[!vapply(app_packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    stop(sprintf("the app needs the package%s %s, which %s not installed: install.packages(c(%s))",
                 if (length(missing) > 1) "s" else "", paste(missing, collapse = " and "),
                 if (length(missing) > 1) "are" else "is",
                 paste(sprintf("\"%s\"", missing), collapse = ", ")), call. = FALSE)
  }
  invisible(TRUE)
}

# The app object; inst/app/app.R returns it for shiny::runApp() on the
# folder and for the browser tests.
app_shiny <- function(example = TRUE) {
  app_require()
  shiny::shinyApp(app_ui(), function(input, output, session) {
    app_server(input, output, session, example = example)
  })
}

app_ui <- function() {
  shiny::navbarPage(
    title = "peakgamma", id = "screen", collapsible = TRUE,
    header = shiny::tagList(
      shiny::tags$style(shiny::HTML(app_css)),
      shiny::div(class = "pg-case-bar", shiny::uiOutput("case_bar"))),
    shiny::tabPanel("Import", value = "import", import_ui("import")),
    shiny::tabPanel("Data", value = "data", data_ui("data")),
    shiny::tabPanel("Hypotheses", value = "hypotheses", hypotheses_ui("hypotheses")),
    shiny::tabPanel("Run", value = "run", run_ui("run")),
    shiny::tabPanel("Results", value = "results", results_ui("results")),
    shiny::tabPanel("Report", value = "report", report_ui("report")),
    shiny::tabPanel("Project", value = "project", project_ui("project")))
}

app_css <- paste(
  ".pg-case-bar { margin: -10px 0 10px 0; color: #555; }",
  ".pg-note { color: #555; font-size: 90%; }",
  ".pg-error { border-left: 4px solid #b52a2a; background: #fbeaea; padding: 6px 10px; white-space: pre-wrap; font-family: monospace; }",
  ".pg-warn { border-left: 4px solid #d48a00; background: #fff4e0; padding: 6px 10px; }",
  ".pg-ok { border-left: 4px solid #3c8d40; background: #eef7ee; padding: 6px 10px; }",
  ".pg-lr { font-size: 150%; font-weight: bold; }",
  "pre.pg-log { max-height: 18em; overflow-y: auto; }",
  "pre.pg-wrap { white-space: pre-wrap; }",
  sep = "\n")

# The server: the state every screen shares, and the modules.
#
# state$cases is a list of case entries, named by their id; each entry holds
# its inputs (the files as bytes, the database, the kit), the case read from
# them, what the readers said, its settings and its results. state$current
# is the id of the case on screen.
app_server <- function(input, output, session, example = TRUE) {
  state <- shiny::reactiveValues(cases = list(), current = NULL, serial = 0L)
  folder <- tempfile("peakgamma-app-")
  dir.create(folder)
  session$onSessionEnded(function() unlink(folder, recursive = TRUE))
  ctx <- list(state = state, folder = folder, session = session)

  output$case_bar <- shiny::renderUI({
    ids <- names(state$cases)
    if (!length(ids)) return(shiny::span("No case yet: import one."))
    labels <- vapply(state$cases, function(e) e$label, "")
    shiny::selectInput("current_case", "Case on screen", width = "420px",
                       choices = stats::setNames(ids, labels), selected = state$current)
  })
  shiny::observeEvent(input$current_case, {
    if (input$current_case %in% names(state$cases)) state$current <- input$current_case
  })

  jobs <- run_server("run", ctx)
  import_server("import", ctx, example)
  data_server("data", ctx)
  hypotheses_server("hypotheses", ctx, jobs)
  results_server("results", ctx, jobs)
  report_server("report", ctx, jobs)
  project_server("project", ctx, jobs)
  # What the browser tests read besides the screen: the state of the
  # background step and the full-precision LR of the case on screen.
  shiny::exportTestValues(
    current = state$current,
    running = jobs$running(),
    pid = jobs$pid(),
    log10_lr = app_entry(state)$results$lr$log10_lr)
}

# The case entry on screen, or NULL.
app_entry <- function(state) {
  id <- state$current
  if (is.null(id)) return(NULL)
  state$cases[[id]]
}

# Changes the entry `id` with `fun`, which takes and returns the entry.
app_update_entry <- function(state, id, fun) {
  entry <- shiny::isolate(state$cases[[id]])
  if (is.null(entry)) return(invisible(NULL))
  state$cases[[id]] <- fun(entry)
  invisible(NULL)
}

# Adds a new case entry and puts it on screen; returns its id.
app_add_entry <- function(state, entry) {
  n <- shiny::isolate(state$serial) + 1L
  state$serial <- n
  id <- sprintf("case%d", n)
  entry$id <- id
  entry$label <- sprintf("%d: %s", n, entry$label)
  state$cases[[id]] <- entry
  state$current <- id
  id
}

# A message box; the text is escaped as every text of shiny's tags is.
app_box <- function(kind = c("error", "warn", "ok"), ...) {
  kind <- match.arg(kind)
  shiny::div(class = paste0("pg-", kind), ...)
}

# A number as the screens show it: significant digits, no sentinel.
app_number <- function(x, digits = 4) {
  out <- sub("\\.$", "", formatC(x, digits = digits, format = "fg", flag = "#"))
  whole <- is.finite(x) & x == round(x) & abs(x) < 1e15
  out[whole] <- formatC(x[whole], format = "d", big.mark = "")
  out[is.na(x)] <- "none"
  out
}
