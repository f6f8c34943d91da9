# The app's Import screen: the case's files (or the shipped example), the
# frequency database and the kit; what read_case() read, what it left out
# and why, and its errors in full.

import_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      4,
      shiny::h4("Case files"),
      shiny::actionButton(ns("example"), "Load the shipped GlobalFiler example",
                          class = "btn-primary"),
      shiny::p(class = "pg-note",
               "or give the files of a case (a lab's peak export, references, frequencies):"),
      shiny::fileInput(ns("peaks"), "Peak export (peaks table)"),
      shiny::fileInput(ns("references"), "Reference profiles (optional)"),
      shiny::selectInput(ns("database"), "Allele frequencies",
                         choices = c("a file (below)" = "", app_database_choices())),
      shiny::fileInput(ns("frequencies"), "Frequency file (when no database is picked)"),
      shiny::selectInput(ns("kit"), "Kit", choices = c("none (marker names as in the file)" = "",
                                                      kits()$kit)),
      shiny::numericInput(ns("min_freq"), "Frequency of alleles not in the table (min_freq)",
                          value = formals(read_case)$min_freq, min = 1e-6, max = 0.5, step = 0.001),
      shiny::fileInput(ns("lab_config"), "Lab configuration file (optional)"),
      shiny::uiOutput(ns("lab_config_note")),
      shiny::actionButton(ns("read"), "Read the case", class = "btn-success")),
    shiny::column(
      8,
      shiny::uiOutput(ns("status")),
      shiny::uiOutput(ns("summary")),
      shiny::h4("Left out, and why"),
      shiny::uiOutput(ns("left_out"))))
}

# The shipped databases, labelled by their population.
app_database_choices <- function() {
  db <- frequency_database_table()
  stats::setNames(db$name, sprintf("%s (shipped: %s)", db$name, db$population))
}

import_server <- function(id, ctx, example = TRUE) {
  shiny::moduleServer(id, function(input, output, session) {
    state <- ctx$state
    attempt <- shiny::reactiveVal(NULL)

    read_inputs <- function(inputs) {
      res <- app_read_case(inputs, ctx$folder)
      attempt(res)
      if (is.null(res$error)) {
        app_add_entry(state, list(label = inputs$label, inputs = inputs, case = res$case,
                                  paths = res$paths, said = res$said,
                                  settings = app_default_settings(res$case, inputs$settings),
                                  results = list()))
      }
    }

    if (example) {
      shiny::observeEvent(TRUE, read_inputs(app_example_inputs()), once = TRUE)
    }
    shiny::observeEvent(input$example, read_inputs(app_example_inputs()))
    shiny::observeEvent(input$read, {
      if (is.null(input$peaks)) {
        attempt(list(error = "Give the peaks table (a lab's peak export) first."))
        return()
      }
      if (!nzchar(input$database) && is.null(input$frequencies)) {
        attempt(list(error = "Pick a shipped frequency database or give a frequency file."))
        return()
      }
      file_of <- function(f) if (!is.null(f)) app_file_input(f)
      inputs <- list(label = input$peaks$name[1],
                     files = list(peaks = file_of(input$peaks),
                                  references = file_of(input$references),
                                  frequencies = if (!nzchar(input$database)) file_of(input$frequencies)),
                     database = if (nzchar(input$database)) input$database,
                     kit = if (nzchar(input$kit)) input$kit,
                     min_freq = input$min_freq)
      read_inputs(inputs)
    })

    output$lab_config_note <- shiny::renderUI({
      if (is.null(input$lab_config)) return(NULL)
      # A lab configuration (thresholds per dye, drop-in, fst, kit) fills the
      # settings of the Hypotheses screen once the package reads one.
      app_todo("reading a lab configuration file. The file was not read; set the kit here and ",
               "the model settings on the Hypotheses screen.")
    })

    output$status <- shiny::renderUI({
      res <- attempt()
      if (is.null(res)) return(NULL)
      if (!is.null(res$error)) {
        return(shiny::tagList(shiny::h4("The case could not be read"),
                              app_box("error", res$error),
                              app_said_list(res$said)))
      }
      app_box("ok", sprintf("Read: %s", res$label))
    })

    output$summary <- shiny::renderUI({
      entry <- app_entry(state)
      if (is.null(entry)) return(NULL)
      case <- entry$case
      peaks <- case$peaks
      freq <- if (is.null(entry$inputs$database)) {
        sprintf("the file %s", entry$inputs$files$frequencies$name)
      } else sprintf("the shipped database %s", entry$inputs$database)
      shiny::tagList(
        shiny::h4("What was read"),
        shiny::tags$table(
          class = "table table-condensed",
          app_row("Case", entry$label),
          app_row("Kit", if (is.null(case$kit)) "none" else case$kit),
          app_row("Frequencies", freq),
          app_row(sprintf("Markers (%d)", length(case$markers)), paste(case$markers, collapse = ", ")),
          app_row(sprintf("Replicates (%d)", length(case$replicates)),
                  paste(case$replicates, collapse = ", ")),
          app_row(sprintf("References (%d)", length(case$persons)),
                  if (length(case$persons)) paste(case$persons, collapse = ", ") else "none"),
          app_row("Peaks", sprintf("%d peaks in %d replicates", nrow(peaks),
                                   length(unique(peaks$replicate))))))
    })

    output$left_out <- shiny::renderUI({
      entry <- app_entry(state)
      if (is.null(entry)) return(shiny::p("No case read yet."))
      app_left_out(entry)
    })
  })
}

app_row <- function(name, value) shiny::tags$tr(shiny::tags$th(name), shiny::tags$td(value))

# A file of a fileInput as the app keeps it: its name (shown, never used as
# a path) and its bytes.
app_file_input <- function(f) {
  path <- f$datapath[1]
  list(name = f$name[1], bytes = readBin(path, "raw", file.info(path)$size))
}

# The shipped GlobalFiler example: its files, the Norwegian frequencies, the
# kit, and the example's settings as a lab would set them.
app_example_inputs <- function() {
  ex <- function(f) {
    path <- system.file("extdata", f, package = "peakgamma", mustWork = TRUE)
    list(name = f, bytes = readBin(path, "raw", file.info(path)$size))
  }
  list(label = "GlobalFiler example",
       files = list(peaks = ex("globalfiler-export-peaks.txt"),
                    references = ex("globalfiler-export-references.txt"),
                    frequencies = NULL),
       database = "norway", kit = "GlobalFiler", min_freq = formals(read_case)$min_freq,
       settings = list(poi = "suspect", conditioned = "victim", n_hp = 3L, n_hd = 3L,
                       threshold = c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50),
                       drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01,
                       stutter_alleles = TRUE))
}

# Reads a case from the app's inputs: each file is written under a fixed name
# into the session's folder and read there. Returns the case, the paths, what
# the readers said (messages and warnings, in order) and the error, if any,
# with the folder's paths replaced by the files' names.
app_read_case <- function(inputs, folder) {
  paths <- list()
  for (what in c("peaks", "references", "frequencies")) {
    f <- inputs$files[[what]]
    if (is.null(f)) next
    paths[[what]] <- tempfile(what, tmpdir = folder, fileext = ".txt")
    writeBin(f$bytes, paths[[what]])
  }
  said <- character()
  kind <- character()
  shown <- function(text) {
    for (what in names(paths)) {
      text <- gsub(paths[[what]], inputs$files[[what]]$name, text, fixed = TRUE)
    }
    text
  }
  error <- NULL
  case <- tryCatch(
    withCallingHandlers(
      read_case(peaks = paths$peaks, references = paths$references,
                frequencies = if (is.null(inputs$database)) paths$frequencies else inputs$database,
                kit = inputs$kit, min_freq = inputs$min_freq),
      message = function(m) {
        said <<- c(said, shown(trimws(conditionMessage(m))))
        kind <<- c(kind, "message")
        invokeRestart("muffleMessage")
      },
      warning = function(w) {
        said <<- c(said, shown(conditionMessage(w)))
        kind <<- c(kind, "warning")
        invokeRestart("muffleWarning")
      }),
    error = function(e) {
      error <<- shown(conditionMessage(e))
      NULL
    })
  list(case = case, paths = paths, said = data.frame(kind = kind, text = said,
                                                     stringsAsFactors = FALSE),
       error = error, label = inputs$label)
}

# What the readers said, as a list on screen.
app_said_list <- function(said) {
  if (is.null(said) || !nrow(said)) return(NULL)
  shiny::tags$ul(lapply(seq_len(nrow(said)), function(i) {
    shiny::tags$li(shiny::strong(if (said$kind[i] == "warning") "warning: " else "note: "),
                   said$text[i])
  }))
}

# What was left out of the case and why: the case's own record of it where
# the case keeps one (case$notes), else what the readers said while reading.
app_left_out <- function(entry) {
  notes <- entry$case$notes
  if (!is.null(notes)) {
    parts <- lapply(names(notes), function(n) {
      x <- notes[[n]]
      shiny::tagList(shiny::h5(n),
                     if (is.data.frame(x)) app_table(x)
                     else shiny::tags$ul(lapply(as.character(x), shiny::tags$li)))
    })
    return(shiny::tagList(parts, shiny::h5("The readers' messages"), app_said_list(entry$said)))
  }
  said <- entry$said
  shiny::tagList(
    if (!nrow(said)) shiny::p("Nothing was left out and the readers said nothing.")
    else app_said_list(said),
    app_todo("the case's own table of what was left out (off-ladder peaks with sample, marker, ",
             "size and height; sex and Y markers; alleles given the minimum frequency). ",
             "Until the case keeps it, the readers' messages above say what was left out."))
}

# A data frame as an HTML table; shiny's tags escape every cell.
app_table <- function(df, digits = 4) {
  if (!nrow(df)) return(shiny::p(class = "pg-note", "(none)"))
  cells <- lapply(df, function(col) if (is.numeric(col)) app_number(col, digits) else as.character(col))
  shiny::tags$table(
    class = "table table-condensed table-striped",
    shiny::tags$thead(shiny::tags$tr(lapply(names(df), shiny::tags$th))),
    shiny::tags$tbody(lapply(seq_len(nrow(df)), function(i) {
      shiny::tags$tr(lapply(cells, function(col) shiny::tags$td(col[i])))
    })))
}
