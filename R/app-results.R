# The app's Results screen: the LR with its verbal equivalent and its
# per-marker breakdown, the fitted parameters, observed against expected
# heights, the deconvolution, the non-contributor test and the diagnostics
# of the fits. Every number is a field of the package's results.

results_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    shiny::uiOutput(ns("lr")),
    shiny::tabsetPanel(
      id = ns("tab"),
      shiny::tabPanel("Per marker", shiny::fluidRow(
        shiny::column(7, shiny::plotOutput(ns("per_marker_plot"), height = "520px")),
        shiny::column(5, shiny::uiOutput(ns("per_marker"))))),
      shiny::tabPanel("Parameters", shiny::uiOutput(ns("parameters"))),
      shiny::tabPanel("Expected and observed",
                      shiny::fluidRow(
                        shiny::column(4, shiny::uiOutput(ns("profile_pick"))),
                        shiny::column(8, shiny::uiOutput(ns("profile_note")))),
                      shiny::uiOutput(ns("profile_view"))),
      shiny::tabPanel("Deconvolution", shiny::uiOutput(ns("deconvolution"))),
      shiny::tabPanel("Non-contributor test",
                      shiny::fluidRow(
                        shiny::column(6, shiny::uiOutput(ns("nc"))),
                        shiny::column(6, shiny::plotOutput(ns("nc_plot"), height = "420px")))),
      shiny::tabPanel("Investigative search",
                      shiny::fluidRow(
                        shiny::column(4, app_search_ui(ns)),
                        shiny::column(8, shiny::uiOutput(ns("search"))))),
      shiny::tabPanel("Details", shiny::uiOutput(ns("details")))))
}

results_server <- function(id, ctx, jobs) {
  shiny::moduleServer(id, function(input, output, session) {
    state <- ctx$state
    results <- shiny::reactive({
      entry <- app_entry(state)
      if (is.null(entry)) NULL else entry$results
    })
    lr <- shiny::reactive({
      lr <- results()$lr
      shiny::validate(shiny::need(!is.null(lr), "No likelihood ratio yet: run it on the Run screen."))
      lr
    })

    output$lr <- shiny::renderUI({
      r <- results()
      if (is.null(r$lr)) return(shiny::p("No likelihood ratio yet: run it on the Run screen."))
      app_lr_headline(r$lr, r$settings)
    })

    output$per_marker_plot <- shiny::renderPlot(plot(lr()), res = 96)
    output$per_marker <- shiny::renderUI({
      pm <- lr()$per_marker
      app_table(data.frame(marker = pm$marker, `log10 LR` = sprintf("%.3f", pm$log10_lr),
                           `log-lik. Hp` = sprintf("%.3f", pm$loglik_hp),
                           `log-lik. Hd` = sprintf("%.3f", pm$loglik_hd), check.names = FALSE))
    })

    output$parameters <- shiny::renderUI({
      x <- lr()
      shiny::fluidRow(lapply(list(x$hp, x$hd), function(fit) {
        shiny::column(6, shiny::h4(fit$model$hypothesis$name), app_parameters(fit))
      }))
    })

    # Hp's fit per dye (plot_dyes()), expected heights stacked per
    # contributor; without a kit, plot_profile() per marker.
    output$profile_pick <- shiny::renderUI({
      x <- lr()
      if (is.null(x$hp$model$case$kit)) return(NULL)
      shiny::selectInput(session$ns("profile_replicate"), "Replicate",
                         choices = x$hp$model$case$replicates)
    })
    output$profile_note <- shiny::renderUI({
      x <- lr()
      shiny::tagList(
        if (is.null(results()$dec)) app_box("warn", "No deconvolution yet: the plot shows the ",
                                            "most probable combination that the fit itself finds."),
        if (is.null(x$hp$model$case$kit)) app_box("warn", "The case was read without a kit: ",
                                                 "the heights are drawn per marker, not per dye."))
    })
    output$profile_view <- shiny::renderUI({
      x <- lr()
      case <- x$hp$model$case
      n_dyes <- if (is.null(case$kit)) 3 else {
        km <- kit_markers(case$kit)
        length(unique(km$colour[km$marker %in% names(x$hp$model$markers)]))
      }
      shiny::plotOutput(session$ns("profile"), height = sprintf("%dpx", 60 + 200 * n_dyes))
    })
    output$profile <- shiny::renderPlot({
      x <- lr()
      shiny::validate(shiny::need(is.null(x$hp$impossible), "Hp has no fit to draw."))
      dec <- results()$dec
      if (is.null(x$hp$model$case$kit)) return(plot_profile(x$hp, dec))
      shiny::req(input$profile_replicate %in% x$hp$model$case$replicates)
      plot_dyes(x$hp, dec, replicates = input$profile_replicate)
    }, res = 80)

    output$deconvolution <- shiny::renderUI({
      dec <- results()$dec
      if (is.null(dec)) return(shiny::p("No deconvolution yet: run it on the Run screen."))
      app_deconvolution(dec)
    })

    output$nc <- shiny::renderUI({
      nc <- results()$nc
      if (is.null(nc)) return(shiny::p("No non-contributor test yet: run it on the Run screen."))
      shiny::tags$pre(class = "pg-wrap", paste(utils::capture.output(print(nc)), collapse = "\n"))
    })
    output$nc_plot <- shiny::renderPlot({
      nc <- results()$nc
      shiny::req(nc)
      plot(nc)
    }, res = 72)

    shiny::observeEvent(input$search_run, {
      entry <- app_entry(state)
      if (is.null(entry)) return()
      if (identical(input$search_source, "file")) {
        f <- input$search_file
        if (is.null(f)) {
          shiny::showNotification("Choose a database file first.", type = "warning")
          return()
        }
        file <- app_file_input(f)
        path <- tempfile("database", tmpdir = ctx$folder, fileext = ".txt")
        writeBin(file$bytes, path)
        name <- file$name
      } else {
        file <- NULL
        name <- app_search_database
        path <- system.file("extdata", name, package = "peakgamma", mustWork = TRUE)
      }
      jobs$submit(entry$id, list(app_step_search(path, name, input$search_top, file)))
    })
    output$search_job <- shiny::renderUI(jobs$status_ui("search", keys = "search"))
    output$search <- shiny::renderUI({
      r <- results()
      if (is.null(r$lr)) return(shiny::p("No fit of Hd yet: run it on the Run screen."))
      if (!is.null(r$lr$hd$impossible)) return(app_box("warn", "Hd has no fit to search with."))
      if (is.null(r$search)) return(shiny::p(class = "pg-note", "No search yet for this case."))
      app_search_result(r$search, r$search_said)
    })

    output$details <- shiny::renderUI({
      x <- lr()
      r <- results()
      said <- rbind(r$lr_said, r$dec_said, r$check_said, r$nc_said)
      shiny::tagList(
        shiny::h4("What the steps said"),
        if (is.null(said) || !nrow(said)) shiny::p("Nothing.") else app_said_list(said),
        shiny::fluidRow(lapply(c("Hp", "Hd"), function(n) {
          fit <- if (n == "Hp") x$hp else x$hd
          shiny::column(6, app_fit_details(fit, r$check[[n]], session$ns(paste0("check_", n))))
        })))
    })
    for (n in c("Hp", "Hd")) {
      local({
        which <- n
        output[[paste0("check_", which)]] <- shiny::renderPlot({
          mc <- results()$check[[which]]
          shiny::req(mc)
          plot(mc, which = "overall")
        }, res = 96)
      })
    }
  })
}

# The diagnostics of one fit: its print, its starts, the optimiser's word,
# its notes, and the model check with its plot (`plot_id`).
app_fit_details <- function(fit, check, plot_id) {
  shiny::tagList(
    shiny::h4(sprintf("The fit of %s", fit$model$hypothesis$name)),
    shiny::tags$pre(paste(utils::capture.output(print(fit)), collapse = "\n")),
    shiny::h5("Starts"),
    app_table(transform(fit$starts, loglik = sprintf("%.3f", fit$starts$loglik))),
    shiny::p(class = "pg-note", sprintf("Optimiser: %s", fit$convergence$message)),
    if (length(c(fit$warnings, fit$notes, fit$se_note))) {
      app_box("warn", shiny::tags$ul(lapply(c(fit$warnings, fit$notes, fit$se_note), shiny::tags$li)))
    },
    shiny::h5("Model check"),
    if (is.null(check)) shiny::p(class = "pg-note", "Not run (a step of the Run screen).")
    else shiny::tagList(
      shiny::p(check$summary),
      shiny::plotOutput(plot_id, height = "360px", width = "420px"),
      shiny::tags$details(
        shiny::tags$summary("per marker"),
        app_table(data.frame(marker = check$test$marker, n = check$test$n,
                             D = sprintf("%.3f", check$test$D),
                             `p value` = sprintf("%.3g", check$test$p_value),
                             check.names = FALSE)))))
}

# The LR as the analyst reads it: log10 LR, the LR, its verbal equivalent,
# and why it is infinite where it is.
app_lr_headline <- function(lr, s) {
  x <- lr$log10_lr
  words <- verbal_equivalent(x)
  shiny::div(
    class = "well",
    shiny::div(class = "pg-lr", id = "lr-value", sprintf("log10 LR = %.3f", x)),
    shiny::div(sprintf("LR = %s", app_lr_text(x))),
    shiny::div(id = "lr-verbal", if (is.na(words)) "no verbal equivalent" else words),
    shiny::div(class = "pg-note", sprintf(
      "Hp: %s. Hd: %s.", app_contributor_text(lr$hp), app_contributor_text(lr$hd))),
    if (!is.null(lr$reason)) app_box("warn", lr$reason))
}

app_contributor_text <- function(fit) {
  paste(fit$model$contributors, collapse = " + ")
}

# An LR from its log10, written out where it fits in a double.
app_lr_text <- function(x) {
  if (is.na(x)) return("none")
  if (is.infinite(x)) return(if (x > 0) "infinite" else "0")
  if (abs(x) < 6) return(app_number(10^x, 4))
  sprintf("%.3g x 10^%d", 10^(x - floor(x)), as.integer(floor(x)))
}

# The fitted parameters of a fit with their units and standard errors.
app_parameters <- function(fit) {
  if (!is.null(fit$impossible)) return(app_box("warn", fit$warnings))
  tab <- parameter_table(fit)
  # A replicate's own value ("mean_2") has the unit of its parameter.
  base <- sub("_[0-9]+$", "", tab$parameter)
  replicate <- ifelse(base != tab$parameter, sub("^.*_", ", replicate ", tab$parameter), "")
  stutter <- model_parameters$name[!is.na(model_parameters$stutter_type)]
  units <- c(mean = "RFU per unit of allele dose", cv = "coefficient of variation, no unit",
             slope = "per base pair (heights go as slope ^ size)",
             stats::setNames(model_parameters[stutter, "meaning"], stutter))
  unit <- ifelse(startsWith(tab$parameter, "mixture"), "share of the DNA (sums to 1)",
                 paste0(units[base], replicate))
  hyp <- fit$model$hypothesis
  shiny::tagList(
    shiny::p(class = "pg-note", sprintf("Stutter: %s.%s", stutter_text(hyp),
                                        if (length(hyp$replicate_parameters)) {
                                          sprintf(" Each replicate its own: %s.",
                                                  paste(hyp$replicate_parameters, collapse = ", "))
                                        } else "")),
    app_table(data.frame(parameter = tab$parameter, estimate = app_number(tab$estimate, 4),
                         `standard error` = ifelse(tab$fixed, "fixed", app_number(tab$se, 2)),
                         unit = unit, check.names = FALSE, stringsAsFactors = FALSE)),
    if (!is.null(fit$se_note)) shiny::p(class = "pg-note", fit$se_note))
}

# The deconvolution: the most probable genotypes, then the marginals of each
# unknown per marker.
app_deconvolution <- function(dec) {
  unknowns <- setdiff(names(dec$best), c("marker", "posterior"))
  shiny::tagList(
    shiny::h4("Most probable genotypes of the unknowns"),
    app_table(dec$best),
    lapply(unknowns, function(u) {
      rows <- do.call(rbind, lapply(names(dec$markers), function(m) {
        g <- dec$markers[[m]]$marginals[[u]]
        if (is.null(g) || !nrow(g)) return(NULL)
        data.frame(marker = m, genotype = g$genotype, probability = round(g$probability, 4),
                   stringsAsFactors = FALSE)
      }))
      shiny::tagList(shiny::h4(sprintf("Marginal genotype probabilities of %s", u)),
                     shiny::tags$details(shiny::tags$summary(sprintf("%d rows", NROW(rows))),
                                         app_table(rows)))
    }))
}

# The shipped database that the search offers.
app_search_database <- "globalfiler-database.csv"

# The search's controls: which database, how many to list, and the button.
app_search_ui <- function(ns) {
  shiny::tagList(
    shiny::p(class = "pg-note", "Each reference of the database scored as one of the unknown ",
             "contributors of Hd, at Hd's fitted parameters (investigative_search())."),
    shiny::radioButtons(ns("search_source"), "Database",
                        choices = stats::setNames(c("shipped", "file"),
                                                  c(sprintf("the shipped %s", app_search_database),
                                                    "a file of references"))),
    shiny::conditionalPanel(
      "input.search_source == 'file'", ns = ns,
      shiny::fileInput(ns("search_file"), "References file (as for read_references())")),
    shiny::numericInput(ns("search_top"), "References listed", 10, min = 1, max = 1000),
    shiny::actionButton(ns("search_run"), "Search", class = "btn-success"),
    shiny::uiOutput(ns("search_job")))
}

# The ranked references with the search's own header.
app_search_result <- function(search, said) {
  tab <- as.data.frame(search)
  lr_cols <- grep("^log10_lr", names(tab), value = TRUE)
  for (n in lr_cols) tab[[n]] <- sprintf("%.3f", tab[[n]])
  shiny::tagList(
    shiny::h4(sprintf("The %d of %d references with the largest LR as an unknown of %s",
                      nrow(tab), attr(search, "searched"), attr(search, "hypothesis"))),
    shiny::p(class = "pg-note",
             "log10_lr: as any one of the unknowns, each equally likely; log10_lr_U1, ...: as ",
             "that unknown; markers: how many enter the LR; left_out: markers without his ",
             "genotype, which count as 1."),
    app_table(tab),
    app_said_list(said))
}
