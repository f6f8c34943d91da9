# The app's Project screen: the case on screen saved to one file (its input
# files and lab configuration, settings, case fields, seed, the database of
# its investigative search and the numbers of its results) and
# opened again. The file is JSON, not serialized R objects: a project file
# comes from outside, and reading one must not run anything it holds. On
# opening, the case is read again from its files and the steps that had
# results are run again with the saved settings and seed; the screen then
# says whether the numbers are the saved ones.

project_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      5,
      shiny::h4("Save"),
      shiny::p("The case on screen: its files and lab configuration, settings, seed, case ",
               "fields, the database of its investigative search and the numbers of its ",
               "results, in one file."),
      shiny::downloadButton(ns("save"), "Save the project"),
      shiny::h4("Open"),
      shiny::fileInput(ns("open"), "Project file (.peakgamma.json)"),
      shiny::uiOutput(ns("open_status"))),
    shiny::column(7, shiny::h4("Reproduced numbers"), shiny::uiOutput(ns("compare")),
                  shiny::uiOutput(ns("job"))))
}

app_project_format <- "peakgamma project"

app_step_names <- c(lr = "likelihood ratio", dec = "deconvolution", nc = "non-contributor test",
                    noc = "number of contributors", check = "model checks",
                    search = "investigative search")

# The numbers of a case's results, as the project file keeps them.
app_result_numbers <- function(results) {
  out <- list()
  lr <- results$lr
  if (!is.null(lr)) {
    out$lr <- list(log10_lr = lr$log10_lr, per_marker = lr$per_marker$log10_lr,
                   markers = lr$per_marker$marker, loglik_hp = lr$hp$loglik,
                   loglik_hd = lr$hd$loglik,
                   estimate_hp = unlist(lr$hp$estimate), estimate_hd = unlist(lr$hd$estimate))
  }
  if (!is.null(results$dec)) {
    out$dec <- list(posterior = results$dec$best$posterior)
  }
  if (!is.null(results$check)) {
    out$check <- lapply(results$check, function(mc) if (!is.null(mc)) mc$test$p_value)
  }
  if (!is.null(results$nc)) {
    out$nc <- list(exceed = results$nc$exceed, n = results$nc$n, observed = results$nc$observed)
  }
  if (!is.null(results$noc)) {
    out$noc <- list(contributors = results$noc$table$contributors,
                    loglik = results$noc$table$loglik, chosen = results$noc$chosen)
  }
  if (!is.null(results$search)) {
    out$search <- list(person = results$search$person, log10_lr = results$search$log10_lr,
                       searched = attr(results$search, "searched"))
  }
  out
}

app_project_json <- function(entry) {
  # The settings the results were made with, where there are results.
  s <- if (is.null(entry$results$settings)) entry$settings else entry$results$settings
  s$threshold <- list(names = if (is.null(names(s$threshold))) character() else names(s$threshold),
                      values = unname(s$threshold))
  file_json <- function(f) if (!is.null(f)) list(name = f$name, base64 = jsonlite::base64_enc(f$bytes))
  in_ <- entry$inputs
  project <- list(
    format = app_project_format, version = 1L,
    package_version = as.character(utils::packageVersion("peakgamma")),
    saved = format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z"),
    label = sub("^[0-9]+: ", "", entry$label),
    inputs = list(files = lapply(in_$files[c("peaks", "references", "frequencies", "config")],
                                 file_json),
                  database = in_$database, kit = in_$kit, min_freq = in_$min_freq),
    settings = s, fields = entry$fields,
    search = app_search_json(entry$results$search_source, file_json),
    steps = names(app_result_numbers(entry$results)),
    numbers = app_result_numbers(entry$results))
  jsonlite::toJSON(project, auto_unbox = TRUE, digits = I(17), null = "null", pretty = TRUE)
}

# Reads a project file: every field is checked for its type, and nothing but
# plain values is taken from it. Returns the inputs, the settings, the fields,
# the steps to run again and the saved numbers, or stops with a message.
app_read_project <- function(path) {
  p <- tryCatch(jsonlite::fromJSON(path, simplifyVector = TRUE, simplifyDataFrame = FALSE),
                error = function(e) stop("not a project file: ", conditionMessage(e), call. = FALSE))
  if (!is.list(p) || !identical(p$format, app_project_format)) {
    stop("not a project file of peakgamma (its field format is missing)", call. = FALSE)
  }
  if (!identical(p$version, 1L)) stop("a project file of an unknown version", call. = FALSE)
  text <- function(x, what, null_ok = TRUE) {
    if (is.null(x) && null_ok) return(NULL)
    if (!is.character(x) || length(x) != 1 || is.na(x)) {
      stop(sprintf("project file: %s must be one text", what), call. = FALSE)
    }
    x
  }
  number <- function(x, what) {
    if (!is.numeric(x) || length(x) != 1 || is.na(x)) {
      stop(sprintf("project file: %s must be one number", what), call. = FALSE)
    }
    as.numeric(x)
  }
  files <- lapply(c(peaks = "peaks", references = "references", frequencies = "frequencies",
                    config = "config"),
                  function(what) {
    f <- p$inputs$files[[what]]
    if (is.null(f)) return(NULL)
    list(name = text(f$name, sprintf("the name of the %s file", what), FALSE),
         bytes = jsonlite::base64_dec(text(f$base64, sprintf("the %s file", what), FALSE)))
  })
  if (is.null(files$peaks)) stop("project file: it has no peaks file", call. = FALSE)
  db <- text(p$inputs$database, "the frequency database")
  if (!is.null(db) && !db %in% frequency_database_table()$name) {
    stop(sprintf("project file: no shipped frequency database is called '%s'", db), call. = FALSE)
  }
  if (is.null(db) && is.null(files$frequencies) && is.null(files$config)) {
    stop("project file: it has neither a frequency file nor a database", call. = FALSE)
  }
  kit <- text(p$inputs$kit, "the kit")
  if (!is.null(kit) && !kit %in% kits()$kit) {
    stop(sprintf("project file: no kit is called '%s'", kit), call. = FALSE)
  }
  # min_freq: a number or the text of a rule, which read_case() checks.
  min_freq <- p$inputs$min_freq
  min_freq <- if (is.character(min_freq)) text(min_freq, "min_freq") else
    if (!is.null(min_freq)) number(min_freq, "min_freq")
  inputs <- list(label = text(p$label, "the label", FALSE), files = files, database = db,
                 kit = kit, min_freq = min_freq)
  list(inputs = inputs, settings = app_project_settings(p$settings),
       fields = stats::setNames(lapply(names(app_field_names), function(n) {
         x <- p$fields[[n]]
         if (is.character(x) && length(x) == 1) x else ""
       }), names(app_field_names)),
       steps = intersect(as.character(unlist(p$steps)), c("lr", "dec", "check", "nc", "noc", "search")),
       search = app_project_search(p$search, text, number),
       numbers = p$numbers)
}

# The investigative search of a project file: the database's name, its
# file (an uploaded one) and how many references were listed.
app_search_json <- function(src, file_json) {
  if (is.null(src)) return(NULL)
  list(database = src$name, file = file_json(src$file), top = src$top)
}

app_project_search <- function(x, text, number) {
  if (is.null(x)) return(NULL)
  name <- text(x$database, "the search's database", FALSE)
  file <- if (!is.null(x$file)) {
    list(name = text(x$file$name, "the name of the search's database file", FALSE),
         bytes = jsonlite::base64_dec(text(x$file$base64, "the search's database file", FALSE)))
  }
  if (is.null(file) && !identical(name, app_search_database)) {
    stop(sprintf("project file: no shipped database of references is called '%s'", name),
         call. = FALSE)
  }
  list(name = name, file = file, top = number(x$top, "the references listed by the search"))
}

# The settings of a project file, each of its type; hypothesis() checks the
# values when the steps run.
app_project_settings <- function(s) {
  if (!is.list(s)) stop("project file: settings are missing", call. = FALSE)
  one <- function(x, test) if (length(x) == 1 && test(x)) x else stop(
    "project file: a setting is not of its type", call. = FALSE)
  num <- function(x) one(x, is.numeric)
  out <- list(poi = one(s$poi, is.character),
              conditioned = as.character(unlist(s$conditioned)),
              n_hp = as.integer(num(s$n_hp)), n_hd = as.integer(num(s$n_hd)),
              relationship = one(s$relationship, is.character))
  th <- s$threshold
  values <- as.numeric(unlist(th$values))
  if (!length(values)) stop("project file: the threshold is missing", call. = FALSE)
  nm <- as.character(unlist(th$names))
  out$threshold <- if (length(nm)) stats::setNames(values, nm) else values
  for (n in c("drop_in_prob", "drop_in_rate", "fst", "starts", "seed", "nc_n", "top")) {
    out[[n]] <- num(s[[n]])
  }
  for (n in c("model_degradation", "model_stutter", "stutter_alleles")) {
    out[[n]] <- one(s[[n]], is.logical)
  }
  out
}

# The saved numbers against those of the steps run again: one row per
# number, with the largest difference.
app_compare_numbers <- function(saved, now) {
  rows <- list()
  for (step in intersect(names(saved), names(now))) {
    for (n in names(saved[[step]])) {
      a <- saved[[step]][[n]]
      b <- now[[step]][[n]]
      if (!is.numeric(a)) next
      a <- as.numeric(unlist(a))
      b <- if (is.null(b)) rep(NA_real_, length(a)) else as.numeric(unlist(b))
      same <- length(a) == length(b) && isTRUE(all(a == b | (is.na(a) & is.na(b))))
      diff <- if (length(a) == length(b)) suppressWarnings(max(abs(a - b), na.rm = TRUE)) else NA
      rows[[length(rows) + 1]] <- data.frame(
        step = app_step_names[[step]], number = n, values = length(a),
        same = if (same) "identical" else "differs",
        `largest difference` = if (same) "0" else app_number(diff, 3),
        check.names = FALSE, stringsAsFactors = FALSE)
    }
  }
  do.call(rbind, rows)
}

project_server <- function(id, ctx, jobs) {
  shiny::moduleServer(id, function(input, output, session) {
    state <- ctx$state
    opened <- shiny::reactiveVal(NULL)

    output$save <- shiny::downloadHandler(
      filename = "case.peakgamma.json",
      content = function(file) {
        entry <- app_entry(state)
        if (is.null(entry)) stop("there is no case to save", call. = FALSE)
        writeLines(app_project_json(entry), file, useBytes = TRUE)
      },
      contentType = "application/json")

    shiny::observeEvent(input$open, {
      p <- tryCatch(app_read_project(input$open$datapath[1]), error = function(e) e)
      if (inherits(p, "error")) {
        opened(list(error = conditionMessage(p)))
        return()
      }
      res <- app_read_case(p$inputs, ctx$folder)
      if (!is.null(res$error)) {
        opened(list(error = res$error))
        return()
      }
      settings <- tryCatch(app_default_settings(res$case, p$settings), error = function(e) e)
      if (inherits(settings, "error")) {
        opened(list(error = conditionMessage(settings)))
        return()
      }
      id <- app_add_entry(state, list(label = p$inputs$label, inputs = res$inputs, case = res$case,
                                      paths = res$paths, said = res$said,
                                      settings = settings,
                                      fields = p$fields, results = list(), saved = p$numbers))
      opened(list(name = input$open$name[1], id = id, steps = p$steps))
      entry <- shiny::isolate(state$cases[[id]])
      s <- entry$settings
      hyp <- tryCatch(app_hypotheses(s), error = function(e) e)
      if (inherits(hyp, "error")) {
        opened(list(error = conditionMessage(hyp)))
        return()
      }
      steps <- list()
      if ("lr" %in% p$steps) steps <- c(steps, list(app_step_lr(entry$case, hyp, s)))
      if ("dec" %in% p$steps) steps <- c(steps, list(app_step_dec(entry$case, hyp, s)))
      if ("check" %in% p$steps) steps <- c(steps, list(app_step_check()))
      if ("nc" %in% p$steps) steps <- c(steps, list(app_step_nc(s)))
      if ("noc" %in% p$steps) {
        numbers <- as.integer(unlist(p$numbers$noc$contributors))
        steps <- c(steps, list(app_step_noc(entry$case, hyp$hd, numbers, s)))
      }
      if ("search" %in% p$steps && !is.null(p$search)) {
        path <- if (is.null(p$search$file)) {
          system.file("extdata", app_search_database, package = "peakgamma", mustWork = TRUE)
        } else {
          tempfile("database", tmpdir = ctx$folder, fileext = ".txt")
        }
        if (!is.null(p$search$file)) writeBin(p$search$file$bytes, path)
        steps <- c(steps, list(app_step_search(path, p$search$name, p$search$top, p$search$file)))
      }
      if (length(steps)) jobs$submit(id, steps)
    })

    output$open_status <- shiny::renderUI({
      o <- opened()
      if (is.null(o)) return(NULL)
      if (!is.null(o$error)) return(app_box("error", o$error))
      app_box("ok", sprintf("Opened %s; its case is on screen%s.", o$name,
                            if (length(o$steps)) sprintf(", its steps (%s) run again",
                                                        paste(o$steps, collapse = ", ")) else ""))
    })
    output$job <- shiny::renderUI(jobs$status_ui("project"))

    output$compare <- shiny::renderUI({
      entry <- app_entry(state)
      if (is.null(entry$saved)) {
        return(shiny::p(class = "pg-note", "Open a project to compare its saved numbers."))
      }
      now <- app_result_numbers(entry$results)
      if (!length(now)) return(shiny::p("The steps are running again..."))
      tab <- app_compare_numbers(entry$saved, now)
      waiting <- setdiff(names(entry$saved), names(now))
      shiny::tagList(
        if (length(waiting)) shiny::p(sprintf("Still to run again: %s.", paste(waiting, collapse = ", "))),
        if (all(tab$same == "identical")) app_box("ok", "Every number is the saved one.")
        else app_box("warn", "Some numbers differ from the saved ones (see below)."),
        app_table(tab))
    })
  })
}
