# The app's Import screen: the case's files (or the shipped example), the
# frequency database and the kit, a lab configuration file (or the shipped
# one) that sets them and the model settings; what read_case() read, what
# it left out and why, and its errors in full.

import_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      4,
      shiny::h4("Case files"),
      shiny::actionButton(ns("example"), "Load the shipped GlobalFiler example",
                          class = "btn-primary"),
      shiny::h5("Lab configuration (optional)"),
      shiny::p(class = "pg-note",
               "A YAML file of the lab's settings (read_lab_config()): it sets the frequencies, ",
               "the kit and min_freq below and the model settings of the Hypotheses screen."),
      shiny::fileInput(ns("lab_config"), "Lab configuration file (.yaml)", accept = c(".yaml", ".yml")),
      shiny::actionButton(ns("lab_config_shipped"), "Use the shipped GlobalFiler configuration"),
      shiny::uiOutput(ns("lab_config_note")),
      shiny::p(class = "pg-note", style = "margin-top: 10px;",
               "Then the files of the case (a lab's peak export, references, frequencies):"),
      shiny::fileInput(ns("peaks"), "Peak export (peaks table)"),
      shiny::fileInput(ns("references"), "Reference profiles (optional)"),
      shiny::selectInput(ns("database"), "Allele frequencies",
                         choices = c("a file (below)" = "", app_database_choices())),
      shiny::fileInput(ns("frequencies"), "Frequency file (when no database is picked)"),
      shiny::selectInput(ns("kit"), "Kit", choices = c("none (marker names as in the file)" = "",
                                                      kits()$kit)),
      shiny::textInput(ns("min_freq"),
                       "Frequency of alleles not in the table (min_freq: a number, or a rule such as 5/2N)",
                       value = format(formals(read_case)$min_freq)),
      shiny::actionButton(ns("read"), "Read the case", class = "btn-success")),
    shiny::column(
      8,
      shiny::uiOutput(ns("status")),
      shiny::uiOutput(ns("summary")),
      shiny::uiOutput(ns("lab_config_detail")),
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
    # The lab configuration given on this screen: its file (name and bytes)
    # and what read_lab_config() made of it, or its error.
    lab_config <- shiny::reactiveVal(NULL)

    read_inputs <- function(inputs) {
      res <- app_read_case(inputs, ctx$folder)
      settings <- if (is.null(res$error)) {
        tryCatch(app_default_settings(res$case, inputs$settings),
                 error = function(e) {
                   res$error <<- conditionMessage(e)
                   NULL
                 })
      }
      attempt(res)
      if (is.null(res$error)) {
        app_add_entry(state, list(label = inputs$label, inputs = res$inputs, case = res$case,
                                  paths = res$paths, said = res$said,
                                  settings = settings, results = list()))
      }
    }

    # A configuration read at once: its errors on screen, its kit,
    # frequencies and min_freq into this screen's inputs.
    take_config <- function(file) {
      got <- app_read_lab_config(file, ctx$folder)
      lab_config(c(got, list(file = file)))
      cfg <- got$config
      if (is.null(cfg)) return()
      s <- cfg$settings
      if (!is.null(s$kit)) shiny::updateSelectInput(session, "kit", selected = s$kit)
      if (!is.null(s$frequencies)) {
        shiny::updateSelectInput(session, "database",
                                 selected = if (s$frequencies %in% frequency_database_table()$name)
                                   s$frequencies else "")
      }
      if (!is.null(s$min_freq)) shiny::updateTextInput(session, "min_freq", value = format(s$min_freq))
    }
    shiny::observeEvent(input$lab_config, take_config(app_file_input(input$lab_config)))
    shiny::observeEvent(input$lab_config_shipped, take_config(app_shipped_file(app_lab_config_file)))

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
      cfg <- lab_config()
      if (!is.null(cfg$error)) {
        attempt(list(error = paste("The lab configuration could not be read:", cfg$error)))
        return()
      }
      inputs <- list(label = input$peaks$name[1],
                     files = list(peaks = file_of(input$peaks),
                                  references = file_of(input$references),
                                  frequencies = if (!nzchar(input$database)) file_of(input$frequencies),
                                  config = cfg$file),
                     database = if (nzchar(input$database)) input$database,
                     kit = if (nzchar(input$kit)) input$kit,
                     min_freq = app_min_freq(input$min_freq))
      read_inputs(inputs)
    })

    output$lab_config_note <- shiny::renderUI({
      got <- lab_config()
      if (is.null(got)) return(NULL)
      if (!is.null(got$error)) {
        return(shiny::tagList(shiny::h5("The lab configuration could not be read"),
                              app_box("error", got$error)))
      }
      app_lab_config_note(got$config, got$file$name)
    })

    # The settings of the configuration given here (used by the next read),
    # else of the case on screen.
    output$lab_config_detail <- shiny::renderUI({
      got <- lab_config()
      entry <- app_entry(state)
      if (!is.null(got$config) && !identical(got$config$sha256, entry$case$config$sha256)) {
        return(app_lab_config_detail(got$config, got$file$name, "to read the next case with"))
      }
      if (!is.null(entry$case$config)) {
        app_lab_config_detail(entry$case$config, entry$inputs$files$config$name, "of this case")
      }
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
          app_row("Lab configuration", if (is.null(case$config)) "none"
                  else entry$inputs$files$config$name),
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

# A shipped file as the app keeps a file: its name and bytes.
app_shipped_file <- function(f) {
  path <- system.file("extdata", f, package = "peakgamma", mustWork = TRUE)
  list(name = f, bytes = readBin(path, "raw", file.info(path)$size))
}

# The shipped lab configuration the app offers.
app_lab_config_file <- "globalfiler-lab.yaml"

# The shipped GlobalFiler example: its files and its lab configuration (the
# kit, the Norwegian frequencies, the model settings), and the persons of
# its hypotheses.
app_example_inputs <- function() {
  list(label = "GlobalFiler example",
       files = list(peaks = app_shipped_file("globalfiler-export-peaks.txt"),
                    references = app_shipped_file("globalfiler-export-references.txt"),
                    frequencies = NULL, config = app_shipped_file(app_lab_config_file)),
       database = NULL, kit = NULL, min_freq = NULL,
       settings = list(poi = "suspect", conditioned = "victim", n_hp = 3L, n_hd = 3L))
}

# The min_freq field: a number, or the text of a rule ("5/2N") for
# read_case() to check.
app_min_freq <- function(text) {
  text <- trimws(text)
  value <- suppressWarnings(as.numeric(text))
  if (!is.na(value)) value else text
}

# Reads a lab configuration given to the app (a name and bytes) in the
# session's folder, with the reader's checks; a frequency file it names is
# kept by name (the app is given the file alone, not its folder). Returns
# the configuration (its `file` the name it was given under) or the
# reader's error, the folder's path replaced by the file's name.
app_read_lab_config <- function(file, folder) {
  path <- tempfile("config", tmpdir = folder, fileext = ".yaml")
  writeBin(file$bytes, path)
  got <- tryCatch(list(config = lab_config_read(path, check_files = FALSE)),
                  error = function(e) list(error = gsub(path, file$name, conditionMessage(e), fixed = TRUE)))
  # The configuration is known by the name it was given under; the
  # session's copy is no place of the lab's.
  if (!is.null(got$config)) got$config$file <- file$name
  got
}

# A lab configuration read: one line, and what it asks of the user.
app_lab_config_note <- function(config, name) {
  s <- config$settings
  file_freq <- !is.null(s$frequencies) && !s$frequencies %in% frequency_database_table()$name
  shiny::tagList(
    app_box("ok", sprintf("Lab configuration %s read: %d settings (listed on the right).", name,
                          length(s))),
    if (file_freq) app_box("warn", sprintf(
      "The configuration names the frequency file '%s': give that file as the frequency file below.",
      s$frequencies)))
}

# What a lab configuration sets, with its checksum.
app_lab_config_detail <- function(config, name, role) {
  shiny::tagList(
    shiny::h4(sprintf("Lab configuration %s", role)),
    shiny::tags$table(
      class = "table table-condensed",
      app_row("File", name),
      app_row("SHA-256", shiny::tags$code(style = "word-break: break-all;", config$sha256)),
      lapply(names(config$settings), function(key) {
        app_row(key, sub("^[^:]*: ", "", lab_config_lines(config$settings[key])))
      })))
}

# Reads a case from the app's inputs: each file is written under a fixed name
# into the session's folder and read there. Returns the case, the paths, what
# the readers said (messages and warnings, in order) and the error, if any,
# with the folder's paths replaced by the files' names.
app_read_case <- function(inputs, folder) {
  paths <- list()
  config <- NULL
  if (!is.null(inputs$files$config)) {
    got <- app_read_lab_config(inputs$files$config, folder)
    if (!is.null(got$error)) {
      return(list(case = NULL, paths = paths, said = data.frame(kind = character(), text = character()),
                  error = paste("The lab configuration could not be read:", got$error),
                  label = inputs$label))
    }
    config <- got$config
    inputs <- app_config_inputs(inputs, config)
    if (!is.null(inputs$error)) {
      return(list(case = NULL, paths = paths, said = data.frame(kind = character(), text = character()),
                  error = inputs$error, label = inputs$label))
    }
  }
  if (is.null(inputs$min_freq)) inputs$min_freq <- formals(read_case)$min_freq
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
  # What the screen sets is given explicitly and wins over the
  # configuration; what it leaves unset the configuration fills.
  args <- list(peaks = paths$peaks, references = paths$references, config = config)
  freq <- if (is.null(inputs$database)) paths$frequencies else inputs$database
  if (!is.null(freq)) args$frequencies <- freq
  if (!is.null(inputs$kit)) args$kit <- inputs$kit
  if (!is.null(inputs$min_freq)) args$min_freq <- inputs$min_freq
  case <- tryCatch(
    withCallingHandlers(
      do.call(read_case, args),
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
       error = error, label = inputs$label, inputs = inputs)
}

# The inputs with what the screen left unset (the kit, the frequency
# database, min_freq) taken from the lab configuration, so that the entry
# holds the values the case was read with. A frequency file that the
# configuration names must be given as the frequency file: the app reads
# no path that a file names.
app_config_inputs <- function(inputs, config) {
  s <- config$settings
  if (is.null(inputs$database) && is.null(inputs$files$frequencies) && !is.null(s$frequencies)) {
    if (!s$frequencies %in% frequency_database_table()$name) {
      inputs$error <- sprintf(paste("The lab configuration names the frequency file '%s':",
                                    "give that file as the frequency file."), s$frequencies)
      return(inputs)
    }
    inputs$database <- s$frequencies
  }
  if (is.null(inputs$kit)) inputs$kit <- s$kit
  if (is.null(inputs$min_freq)) inputs$min_freq <- s$min_freq
  inputs
}

# What the readers said, as a list on screen.
app_said_list <- function(said) {
  if (is.null(said) || !nrow(said)) return(NULL)
  shiny::tags$ul(lapply(seq_len(nrow(said)), function(i) {
    shiny::tags$li(shiny::strong(if (said$kind[i] == "warning") "warning: " else "note: "),
                   said$text[i])
  }))
}

# What was left out of the case and why: the case's own record of it
# (case$notes, see read_case()), one table per kind with only the columns
# that kind fills, then what the readers said while reading.
app_left_out <- function(entry) {
  notes <- entry$case$notes
  said <- entry$said
  kept <- if (is.null(notes) || !nrow(notes)) {
    shiny::p("Nothing was left out.")
  } else {
    lapply(split(notes, factor(notes$kind, unique(notes$kind))), function(x) {
      filled <- vapply(x, function(col) !all(is.na(col)), logical(1))
      filled[["kind"]] <- FALSE
      shiny::tagList(shiny::h5(sprintf("%s (%d)", x$kind[1], nrow(x))),
                     app_table(x[, filled, drop = FALSE]))
    })
  }
  shiny::tagList(kept, shiny::h5("The readers' messages"),
                 if (is.null(said) || !nrow(said)) shiny::p("None.") else app_said_list(said))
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
