# The app's Report screen: the case fields and the case report of
# case_report(), HTML and PDF with the audit record, made in the background
# and downloaded.

# The case fields of the form, as case_info() names them (the case number's
# input is "case_number").
app_field_names <- c(case_number = "Case", item = "Item", laboratory = "Laboratory",
                     analyst = "Analyst", reviewer = "Reviewer", date = "Date of analysis",
                     remarks = "Remarks")

report_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(
      5,
      shiny::h4("Case fields"),
      lapply(setdiff(names(app_field_names), "remarks"), function(n) {
        shiny::textInput(ns(n), app_field_names[[n]])
      }),
      shiny::textAreaInput(ns("remarks"), "Remarks", rows = 3),
      shiny::actionButton(ns("make"), "Make the HTML and PDF report", class = "btn-success"),
      shiny::uiOutput(ns("cost")),
      shiny::uiOutput(ns("job"))),
    shiny::column(
      7,
      shiny::h4("Download"),
      shiny::uiOutput(ns("download"))))
}

# The case fields as case_report() takes them, the kit from the case.
app_case_info <- function(fields, kit) {
  given <- function(n) {
    v <- fields[[n]]
    if (is.null(v) || !nzchar(trimws(v))) NULL else v
  }
  case_info(case = given("case_number"), item = given("item"), laboratory = given("laboratory"),
            analyst = given("analyst"), reviewer = given("reviewer"), date = given("date"),
            kit = kit, remarks = given("remarks"))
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
    fields <- shiny::reactive(stats::setNames(lapply(names(app_field_names),
                                                     function(n) input[[n]]),
                                              names(app_field_names)))
    # The fields of the case on screen fill the form when the case changes.
    shiny::observeEvent(state$current, {
      f <- app_entry(state)$fields
      for (n in names(app_field_names)) {
        value <- if (is.null(f[[n]])) "" else f[[n]]
        if (n == "remarks") shiny::updateTextAreaInput(session, n, value = value)
        else shiny::updateTextInput(session, n, value = value)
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
      shiny::tagList(
        shiny::downloadButton(ns("html"), "Download the HTML case report"),
        if (!is.null(entry$results$report_pdf)) {
          shiny::downloadButton(ns("pdf"), "Download the PDF case report")
        } else {
          shiny::p(class = "pg-note", "No PDF: ", entry$results$report_pdf_error)
        },
        shiny::downloadButton(ns("audit"), "Download the audit record (JSON)"),
        shiny::p(class = "pg-note", sprintf("made %s", entry$results$report_made)))
    })
    # The files of the case's report, by the kind the download asks for.
    serve <- function(kind) {
      function(file) {
        res <- app_entry(state)$results
        src <- switch(kind, html = res$report, pdf = res$report_pdf,
                      audit = if (!is.null(res$report)) audit_record_file(res$report))
        if (is.null(src) || !file.exists(src)) stop("there is no report to download", call. = FALSE)
        file.copy(src, file, overwrite = TRUE)
      }
    }
    output$html <- shiny::downloadHandler(filename = "case-report.html", content = serve("html"),
                                          contentType = "text/html")
    output$pdf <- shiny::downloadHandler(filename = "case-report.pdf", content = serve("pdf"),
                                         contentType = "application/pdf")
    output$audit <- shiny::downloadHandler(filename = "case-report-audit.json",
                                           content = serve("audit"),
                                           contentType = "application/json")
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

# The report step, in the background: the HTML report with its audit
# record and, where a Chromium is on the PATH, the PDF printed from it. The
# report is the package's own page, its texts escaped, so that where the
# browser's sandbox cannot run (as root) the PDF is printed without it.
app_step_report <- function(entry, fields, folder) {
  file <- tempfile("report-", tmpdir = folder, fileext = ".html")
  browser <- any(nzchar(Sys.which(c("chromium", "chromium-browser", "google-chrome"))))
  root <- identical(Sys.info()[["effective_user"]], "root")
  list(key = "report", kind = "report",
       label = if (browser) "HTML and PDF case report" else "HTML case report",
       cost = app_report_cost(entry$results$lr, entry$results$noc),
       input = function(entry) list(lr = entry$results$lr, file = file,
                                    frequencies_file = app_frequencies_file(entry),
                                    contributors = entry$results$noc,
                                    title = app_report_title(fields),
                                    case_info = app_case_info(fields, entry$case$kit),
                                    config = entry$config, overwrite = TRUE,
                                    format = if (browser) c("html", "pdf") else "html",
                                    browser_args = if (root) "--no-sandbox" else character()),
       store = function(entry, res) {
         pdf <- sub("\\.html$", ".pdf", file)
         entry$results$report <- file
         entry$results$report_pdf <- if (file.exists(pdf)) pdf
         entry$results$report_pdf_error <- if (!browser) {
           "printing to PDF needs a Chromium or Chrome browser on the PATH; none was found"
         }
         entry$results$report_made <- format(Sys.time(), "%Y-%m-%d %H:%M:%S")
         entry
       })
}
