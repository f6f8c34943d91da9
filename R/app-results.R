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
                      shiny::uiOutput(ns("profile_note")),
                      shiny::plotOutput(ns("profile"), height = "900px")),
      shiny::tabPanel("Deconvolution", shiny::uiOutput(ns("deconvolution"))),
      shiny::tabPanel("Non-contributor test",
                      shiny::fluidRow(
                        shiny::column(6, shiny::uiOutput(ns("nc"))),
                        shiny::column(6, shiny::plotOutput(ns("nc_plot"), height = "420px")))),
      shiny::tabPanel("Details", shiny::uiOutput(ns("details")))))
}

results_server <- function(id, ctx) {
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

    output$per_marker_plot <- shiny::renderPlot(app_draw_per_marker(lr()), res = 96)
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

    output$profile_note <- shiny::renderUI({
      shiny::tagList(
        if (is.null(results()$dec)) app_box("warn", "No deconvolution yet: the plot shows the ",
                                            "most probable combination that plot_profile() finds itself."),
        app_todo("expected heights stacked per contributor; the plot shows each allele's ",
                 "expected total under the most probable genotype combination (plot_profile())."))
    })
    output$profile <- shiny::renderPlot({
      x <- lr()
      shiny::validate(shiny::need(is.null(x$hp$impossible), "Hp has no fit to draw."))
      plot_profile(x$hp, results()$dec)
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

app_draw_per_marker <- function(lr) {
  pm <- lr$per_marker
  old <- graphics::par(mar = c(4, 6.5, 1, 1), cex = 0.85)
  on.exit(graphics::par(old))
  v <- rev(pm$log10_lr)
  graphics::barplot(v, names.arg = rev(pm$marker), horiz = TRUE, las = 1,
                    col = ifelse(v >= 0, "#4a78b5", "#c0392b"), border = NA,
                    xlab = "log10 LR per marker")
  graphics::abline(v = 0, col = "grey30")
}

# The fitted parameters of a fit with their units and standard errors.
app_parameters <- function(fit) {
  if (!is.null(fit$impossible)) return(app_box("warn", fit$warnings))
  tab <- parameter_table(fit)
  unit <- ifelse(startsWith(tab$parameter, "mixture"), "share of the DNA (sums to 1)",
                 c(mean = "RFU per unit of allele dose", cv = "coefficient of variation, no unit",
                   slope = "per base pair (heights go as slope ^ size)",
                   stutter = "share of an allele's signal one repeat shorter")[tab$parameter])
  shiny::tagList(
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
