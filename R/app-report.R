# The app's Report screen: the case fields and the case report of
# case_report(), made in the background and downloaded.

report_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      5,
      shiny::h4("Case fields"),
      shiny::textInput(ns("case_number"), "Case"),
      shiny::textInput(ns("item"), "Item"),
      shiny::textInput(ns("analyst"), "Analyst"),
      shiny::textInput(ns("reviewer"), "Reviewer"),
      app_todo("case fields of the report: case_report() takes a title only, so the fields ",
               "are written into the report's title until it takes them."),
      shiny::actionButton(ns("make"), "Make the HTML report", class = "btn-success"),
      shiny::uiOutput(ns("cost")),
      shiny::uiOutput(ns("job"))),
    shiny::column(
      7,
      shiny::h4("Download"),
      shiny::uiOutput(ns("download")),
      app_todo("the PDF case report with its audit block; the HTML report is the one there is.")))
}

# The report's title from the case fields (plain text; case_report() escapes it).
app_report_title <- function(fields) {
  parts <- c(if (nzchar(fields$case_number)) sprintf("Case %s", fields$case_number),
             if (nzchar(fields$item)) sprintf("item %s", fields$item))
  people <- c(if (nzchar(fields$analyst)) sprintf("analyst %s", fields$analyst),
              if (nzchar(fields$reviewer)) sprintf("reviewer %s", fields$reviewer))
  title <- if (length(parts)) paste(parts, collapse = ", ") else "Evaluation of a mixed DNA profile"
  if (length(people)) title <- paste0(title, " (", paste(people, collapse = ", "), ")")
  title
}

# The frequency file of a case, for the report's source of the frequencies.
app_frequencies_file <- function(entry) {
  db <- entry$inputs$database
  if (is.null(db)) return(entry$paths$frequencies)
  tab <- frequency_databases()
  tab$file[tab$name == db]
}

report_server <- function(id, ctx, jobs) {
  shiny::moduleServer(id, function(input, output, session) {
    ns <- session$ns
    state <- ctx$state
    fields <- shiny::reactive(list(case_number = input$case_number, item = input$item,
                                   analyst = input$analyst, reviewer = input$reviewer))
    # The fields of the case on screen fill the form when the case changes.
    shiny::observeEvent(state$current, {
      f <- app_entry(state)$fields
      for (n in c("case_number", "item", "analyst", "reviewer")) {
        shiny::updateTextInput(session, n, value = if (is.null(f[[n]])) "" else f[[n]])
      }
    })
    shiny::observe({
      f <- fields()
      id <- shiny::isolate(state$current)
      shiny::req(id, !is.null(f$case_number))
      if (!identical(shiny::isolate(state$cases[[id]]$fields), f)) {
        app_update_entry(state, id, function(e) { e$fields <- f; e })
      }
    })

    output$cost <- shiny::renderUI({
      entry <- app_entry(state)
      lr <- entry$results$lr
      if (is.null(lr)) return(shiny::p(class = "pg-note", "Run the likelihood ratio first."))
      shiny::p(class = "pg-note", "Estimated cost: ", app_report_cost(lr, entry$results$noc))
    })

    shiny::observeEvent(input$make, {
      entry <- app_entry(state)
      if (is.null(entry$results$lr)) {
        shiny::showNotification("Run the likelihood ratio first.", type = "warning")
        return()
      }
      jobs$submit(entry$id, list(app_step_report(entry, fields(), ctx$folder)))
    })
    output$job <- shiny::renderUI(jobs$status_ui("report", "report"))

    output$download <- shiny::renderUI({
      entry <- app_entry(state)
      file <- entry$results$report
      if (is.null(file) || !file.exists(file)) {
        return(shiny::p("No report yet for this case: make it first."))
      }
      shiny::tagList(shiny::downloadButton(ns("html"), "Download the HTML case report"),
                     shiny::p(class = "pg-note", sprintf("made %s", entry$results$report_made)))
    })
    output$html <- shiny::downloadHandler(
      filename = "case-report.html",
      content = function(file) {
        src <- app_entry(state)$results$report
        if (is.null(src) || !file.exists(src)) stop("there is no report to download", call. = FALSE)
        file.copy(src, file, overwrite = TRUE)
      },
      contentType = "text/html")
  })
}

# What the report computes beside what is there: the sensitivity table of
# case_report() (one start per fit) and the lower bound of the LR.
app_report_cost <- function(lr, noc) {
  hp <- lr$hp$model$hypothesis
  grid <- length(unique(c(0, 0.01, 0.03, hp$fst))) *
    length(unique(c(0.01, 0.05, 0.1, hp$drop_in_prob))) *
    (if (is.null(noc)) 1 else length(noc$neighbours))
  sprintf("the sensitivity table, about %d fits of one start each, and the lower bound of the LR",
          2L * grid)
}

app_step_report <- function(entry, fields, folder) {
  file <- tempfile("report-", tmpdir = folder, fileext = ".html")
  list(key = "report", kind = "report", label = "HTML case report",
       cost = app_report_cost(entry$results$lr, entry$results$noc),
       input = function(entry) list(lr = entry$results$lr, file = file,
                                    frequencies_file = app_frequencies_file(entry),
                                    contributors = entry$results$noc,
                                    title = app_report_title(fields), overwrite = TRUE),
       store = function(entry, res) {
         entry$results$report <- file
         entry$results$report_made <- format(Sys.time(), "%Y-%m-%d %H:%M:%S")
         entry
       })
}
