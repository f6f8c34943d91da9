# The app's Run screen and its runner of background steps. Every
# computation of the package (fits, the deconvolution, the non-contributor
# test, the number of contributors table, the report) runs in a background
# R process started with callr, one step after the other; the app polls it,
# shows its messages as progress, and Cancel kills it, which ends the
# computation at once and leaves the app as it was. Each step's estimated
# work is shown before it starts: the planner's count of genotype
# combinations per marker (check_fit_feasible()).

run_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      5,
      shiny::h4("Steps"),
      shiny::checkboxInput(ns("do_lr"), "Likelihood ratio: fit Hp and Hd (always)", TRUE),
      shiny::checkboxInput(ns("do_dec"), "Deconvolution of the unknowns under Hp", TRUE),
      shiny::numericInput(ns("top"), "Genotypes kept per marker", 5, min = 1, max = 50),
      shiny::checkboxInput(ns("do_check"), "Model checks of both fits (see Results, Details)", TRUE),
      shiny::checkboxInput(ns("do_nc"), "Non-contributor test", TRUE),
      shiny::numericInput(ns("nc_n"), "Random people in the non-contributor test", 1000,
                          min = 1, max = 1e6, step = 100),
      shiny::actionButton(ns("run"), "Run", class = "btn-success"),
      shiny::actionButton(ns("cancel_run"), "Cancel", class = "btn-danger"),
      shiny::uiOutput(ns("job"))),
    shiny::column(
      7,
      shiny::h4("Estimated cost"),
      shiny::p(class = "pg-note",
               "The work of one evaluation of the likelihood per marker, in genotype ",
               "combinations, as the planner counts it before any fit; a fit evaluates the ",
               "likelihood some hundreds of times per start."),
      shiny::uiOutput(ns("plan")),
      shiny::h4("Steps run for this case"),
      shiny::uiOutput(ns("history"))))
}

# The places where a step's status and its Cancel button are shown.
app_status_places <- c("run", "noc", "search", "report", "project")

run_server <- function(id, ctx) {
  shiny::moduleServer(id, function(input, output, session) {
    ns <- session$ns
    state <- ctx$state
    run <- new.env()
    run$process <- NULL
    run$queue <- list()
    run$history <- list()
    tick <- shiny::reactiveVal(0L)
    bump <- function() tick(shiny::isolate(tick()) + 1L)

    start_next <- function() {
      if (!length(run$queue)) {
        run$process <- NULL
        return()
      }
      step <- run$queue[[1]]
      run$queue <- run$queue[-1]
      entry <- shiny::isolate(state$cases[[run$entry_id]])
      input_list <- tryCatch(step$input(entry), error = function(e) e)
      if (inherits(input_list, "error")) {
        finish(step, "failed", conditionMessage(input_list))
        return(start_next())
      }
      run$log <- tempfile("step-", tmpdir = ctx$folder, fileext = ".log")
      run$step <- step
      run$started <- Sys.time()
      run$process <- callr::r_bg(app_child, args = list(step = step$kind, input = input_list),
                                 package = "peakgamma", stdout = run$log, stderr = "2>&1",
                                 supervise = TRUE)
    }

    finish <- function(step, outcome, text, seconds = NA_real_) {
      run$history[[length(run$history) + 1L]] <- list(
        entry_id = run$entry_id, key = step$key, label = step$label, outcome = outcome,
        text = text, seconds = seconds)
      bump()
    }

    collect <- function() {
      p <- run$process
      step <- run$step
      seconds <- as.numeric(difftime(Sys.time(), run$started, units = "secs"))
      res <- tryCatch(p$get_result(), error = function(e) e)
      if (inherits(res, "error")) {
        err <- if (!is.null(res$parent)) res$parent else res
        finish(step, "failed", conditionMessage(err), seconds)
        run$queue <- list()
      } else {
        app_update_entry(state, run$entry_id, function(e) step$store(e, res))
        finish(step, "done", paste(res$said$text, collapse = "\n"), seconds)
      }
      run$process <- NULL
      start_next()
    }

    shiny::observe({
      tick()
      if (is.null(run$process)) return()
      shiny::invalidateLater(200)
      if (!run$process$is_alive()) collect()
    })

    cancel <- function() {
      if (is.null(run$process)) return()
      run$process$kill()
      step <- run$step
      run$queue <- list()
      run$process <- NULL
      finish(step, "cancelled", "cancelled: the background process was ended",
             as.numeric(difftime(Sys.time(), run$started, units = "secs")))
    }
    for (where in app_status_places) {
      local({
        button <- paste0("cancel_", where)
        shiny::observeEvent(input[[button]], cancel())
      })
    }
    session$onSessionEnded(function() if (!is.null(run$process)) run$process$kill())

    submit <- function(entry_id, steps) {
      if (!is.null(run$process)) {
        shiny::showNotification("A step is running: wait for it or cancel it first.",
                                type = "warning")
        return(FALSE)
      }
      run$entry_id <- entry_id
      run$queue <- steps
      start_next()
      bump()
      TRUE
    }

    # The status of the running step (when its key is one of `keys`) and of
    # the last step of these keys.
    status_ui <- function(where, keys = NULL) {
      tick()
      running <- !is.null(run$process) && (is.null(keys) || run$step$key %in% keys)
      if (running) shiny::invalidateLater(500)
      last <- Filter(function(h) is.null(keys) || h$key %in% keys, run$history)
      shiny::tagList(
        if (running) {
          step <- run$step
          elapsed <- as.numeric(difftime(Sys.time(), run$started, units = "secs"))
          log <- app_log_tail(run$log)
          app_box("warn",
                  shiny::strong(sprintf("Running: %s (%.0f s)", step$label, elapsed)),
                  if (length(run$queue)) sprintf(" then %s",
                                                 paste(vapply(run$queue, `[[`, "", "label"),
                                                       collapse = ", ")),
                  shiny::div(class = "pg-note", "Estimated cost: ", step$cost),
                  if (length(log)) shiny::tags$pre(class = "pg-log", paste(log, collapse = "\n")),
                  if (where != "run") shiny::actionButton(ns(paste0("cancel_", where)), "Cancel",
                                                          class = "btn-danger btn-sm"))
        },
        if (!running && length(last)) {
          h <- last[[length(last)]]
          kind <- switch(h$outcome, done = "ok", failed = "error", "warn")
          app_box(kind, shiny::strong(sprintf("%s: %s%s", h$label, h$outcome,
                                              if (is.na(h$seconds)) ""
                                              else sprintf(" after %.1f s", h$seconds))),
                  if (h$outcome != "done" && nzchar(h$text)) shiny::div(class = "pg-error", h$text))
        })
    }

    output$job <- shiny::renderUI(status_ui("run"))

    output$history <- shiny::renderUI({
      tick()
      id <- state$current
      h <- Filter(function(x) identical(x$entry_id, id), run$history)
      if (!length(h)) return(shiny::p(class = "pg-note", "None yet."))
      app_table(data.frame(
        step = vapply(h, `[[`, "", "label"), outcome = vapply(h, `[[`, "", "outcome"),
        seconds = sprintf("%.1f", vapply(h, `[[`, 0, "seconds")),
        said = vapply(h, function(x) x$text, ""), stringsAsFactors = FALSE))
    })

    hyp <- shiny::reactive({
      entry <- app_entry(state)
      shiny::req(entry)
      list(entry = entry, hyp = tryCatch(app_hypotheses(entry$settings), error = function(e) e))
    })

    output$plan <- shiny::renderUI({
      h <- hyp()
      if (inherits(h$hyp, "error")) return(app_box("error", conditionMessage(h$hyp)))
      plans <- lapply(h$hyp, function(x) app_plan(h$entry$case, x))
      shiny::tagList(lapply(names(plans), function(n) {
        p <- plans[[n]]
        shiny::tagList(shiny::h5(h$hyp[[n]]$name),
                       if (!is.null(p$error)) app_box("error", p$error)
                       else shiny::tagList(shiny::p(p$summary),
                                           shiny::tags$details(shiny::tags$summary("per marker"),
                                                               app_table(p$table))))
      }))
    })

    # The step settings of the case on screen fill the form when it changes.
    shiny::observeEvent(state$current, {
      s <- app_entry(state)$settings
      shiny::updateNumericInput(session, "top", value = s$top)
      shiny::updateNumericInput(session, "nc_n", value = s$nc_n)
    })

    shiny::observeEvent(input$run, {
      h <- hyp()
      entry <- h$entry
      if (inherits(h$hyp, "error")) {
        shiny::showNotification(conditionMessage(h$hyp), type = "error")
        return()
      }
      s <- entry$settings
      s$top <- input$top
      s$nc_n <- input$nc_n
      app_update_entry(state, entry$id, function(e) {
        e$settings$top <- s$top
        e$settings$nc_n <- s$nc_n
        e
      })
      steps <- list(app_step_lr(entry$case, h$hyp, s))
      if (isTRUE(input$do_dec)) steps <- c(steps, list(app_step_dec(entry$case, h$hyp, s)))
      if (isTRUE(input$do_check)) steps <- c(steps, list(app_step_check()))
      if (isTRUE(input$do_nc)) steps <- c(steps, list(app_step_nc(s)))
      submit(entry$id, steps)
    })

    list(submit = submit, status_ui = status_ui, tick = tick,
         running = function() { tick(); !is.null(run$process) },
         pid = function() { tick(); if (!is.null(run$process)) run$process$get_pid() })
  })
}

# The last lines of a step's log, without blank lines.
app_log_tail <- function(path, n = 12) {
  if (is.null(path) || !file.exists(path)) return(character())
  lines <- readLines(path, warn = FALSE)
  utils::tail(lines[nzchar(trimws(lines))], n)
}

# The planner's estimate of one hypothesis: per marker, the engine, the
# genotype combinations and the work of one evaluation; or, where a marker is
# over the limit, the package's message saying so.
app_plan <- function(case, hyp) {
  plan <- tryCatch(check_fit_feasible(build_model(case, hyp), "auto"), error = function(e) e)
  if (inherits(plan, "error")) return(list(error = conditionMessage(plan)))
  engine <- ifelse(plan$engine == 1, "allele-wise sum", "enumeration")
  tab <- data.frame(marker = case$markers, engine = engine, combinations = plan$combinations,
                    work = signif(plan$work, 3), stringsAsFactors = FALSE)
  top <- which.max(plan$work)
  list(table = tab, work = sum(plan$work), summary = sprintf(
    "%d markers (allele-wise sum at %d, enumeration at %d); one evaluation about %s genotype combinations, the largest at %s (%s).",
    nrow(tab), sum(plan$engine == 1), sum(plan$engine != 1), app_number(sum(plan$work), 3),
    tab$marker[top], app_number(plan$work[top], 3)))
}

# The steps. Each has a key (where its result is kept in the case entry),
# a label, its estimated cost as text, the kind of child call, its input
# (made from the entry when the step starts) and how its result is stored.
app_step_lr <- function(case, hyp, s) {
  cost <- vapply(names(hyp), function(n) {
    p <- app_plan(case, hyp[[n]])
    n <- hyp[[n]]$name
    if (!is.null(p$error)) sprintf("%s: %s", n, p$error)
    else sprintf("%s: about %s genotype combinations per evaluation, %s starts", n,
                 app_number(p$work, 3), app_number(s$starts))
  }, "")
  list(key = "lr", kind = "lr", label = "Likelihood ratio (fit Hp, then Hd)",
       cost = paste(cost, collapse = "; "),
       input = function(entry) list(case = entry$case, hp = hyp$hp, hd = hyp$hd,
                                    starts = s$starts, seed = s$seed),
       store = function(entry, res) {
         entry$results <- list(lr = res$value, lr_said = res$said, settings = s,
                               noc = entry$results$noc)
         entry
       })
}

app_step_dec <- function(case, hyp, s) {
  p <- tryCatch(check_fit_feasible(build_model(case, hyp$hp), "auto"), error = function(e) NULL)
  list(key = "dec", kind = "dec", label = "Deconvolution under Hp",
       cost = if (is.null(p)) "not known" else sprintf(
         "%s genotype combinations listed over the markers, the %s most probable kept per marker",
         app_number(sum(p$combinations), 3), app_number(s$top)),
       input = function(entry) {
         if (is.null(entry$results$lr)) stop("there is no likelihood ratio to deconvolve", call. = FALSE)
         list(fit = entry$results$lr$hp, top = s$top)
       },
       store = function(entry, res) {
         entry$results$dec <- res$value
         entry$results$dec_said <- res$said
         entry
       })
}

app_step_nc <- function(s) {
  list(key = "nc", kind = "nc", label = "Non-contributor test",
       cost = sprintf("%s random people in place of the person of interest", app_number(s$nc_n)),
       input = function(entry) {
         if (is.null(entry$results$lr)) stop("there is no likelihood ratio to test", call. = FALSE)
         list(lr = entry$results$lr, n = s$nc_n, seed = s$seed)
       },
       store = function(entry, res) {
         entry$results$nc <- res$value
         entry$results$nc_said <- res$said
         entry
       })
}

app_step_check <- function() {
  list(key = "check", kind = "check", label = "Model checks of Hp and Hd",
       cost = "one pass over the peaks of each fit",
       input = function(entry) {
         if (is.null(entry$results$lr)) stop("there are no fits to check", call. = FALSE)
         list(fits = list(Hp = entry$results$lr$hp, Hd = entry$results$lr$hd))
       },
       store = function(entry, res) {
         entry$results$check <- res$value
         entry$results$check_said <- res$said
         entry
       })
}

app_step_noc <- function(case, hd, numbers, s) {
  plan <- vapply(numbers, function(n) {
    h <- hd
    h$contributors <- n
    p <- app_plan(case, h)
    if (!is.null(p$error)) sprintf("%d: over the limit", n)
    else sprintf("%d: %s", n, app_number(p$work, 3))
  }, "")
  list(key = "noc", kind = "noc", label = "Number of contributors table",
       cost = sprintf("%d fits of Hd, %s starts each; genotype combinations per evaluation: %s",
                      length(numbers), app_number(s$starts), paste(plan, collapse = ", ")),
       input = function(entry) list(case = entry$case, hyp = hd, numbers = numbers,
                                    starts = s$starts, seed = s$seed),
       store = function(entry, res) {
         entry$results$noc <- res$value
         entry$results$noc_said <- res$said
         entry
       })
}

# The investigative search of `database` (a file) under Hd's fit. `file`:
# the uploaded database (name and bytes), NULL for the shipped one; kept
# with the results, so that a project file can run the search again.
app_step_search <- function(database, name, top, file = NULL) {
  list(key = "search", kind = "search", label = sprintf("Investigative search of %s", name),
       cost = "one evaluation per genotype of each marker and unknown of Hd, then a lookup per reference",
       input = function(entry) {
         if (is.null(entry$results$lr)) stop("there is no fit of Hd to search with", call. = FALSE)
         list(fit = entry$results$lr$hd, database = database, top = top)
       },
       store = function(entry, res) {
         entry$results$search <- res$value
         entry$results$search_said <- res$said
         entry$results$search_source <- list(name = name, file = file, top = top)
         entry
       })
}

# The work of a step in the background process. Messages go to the log as
# they come (they are the progress shown on screen) and are kept with the
# warnings, in order, as what the step said.
app_child <- function(step, input) {
  app_capture(switch(
    step,
    lr = likelihood_ratio(input$case, input$hp, input$hd, starts = input$starts,
                          seed = input$seed),
    dec = deconvolve(input$fit, top = input$top),
    nc = non_contributor_test(input$lr, n = input$n, seed = input$seed),
    check = lapply(input$fits, function(fit) if (is.null(fit$impossible)) model_check(fit)),
    noc = number_of_contributors(input$case, input$hyp, contributors = input$numbers,
                                 starts = input$starts, seed = input$seed, progress = TRUE),
    search = investigative_search(input$fit, input$database, top = input$top),
    report = do.call(case_report, input),
    stop("unknown step ", step, call. = FALSE)))
}

app_capture <- function(expr) {
  kind <- character()
  text <- character()
  value <- withCallingHandlers(
    expr,
    message = function(m) {
      cat(conditionMessage(m), file = stderr())
      kind <<- c(kind, "message")
      text <<- c(text, trimws(conditionMessage(m)))
      invokeRestart("muffleMessage")
    },
    warning = function(w) {
      cat("warning:", conditionMessage(w), "\n", file = stderr())
      kind <<- c(kind, "warning")
      text <<- c(text, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, said = data.frame(kind = kind, text = text, stringsAsFactors = FALSE))
}
