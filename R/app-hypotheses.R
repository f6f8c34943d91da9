# The app's Hypotheses screen: the person of interest, the references both
# hypotheses condition on, the numbers of contributors, a relative under Hd,
# the model settings, and the number of contributors table beside them.

hypotheses_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::fluidRow(
    shiny::column(5, shiny::h4("Hypotheses and settings"), shiny::uiOutput(ns("form"))),
    shiny::column(
      7,
      shiny::h4("The hypotheses"),
      shiny::uiOutput(ns("check")),
      shiny::h4("Number of contributors"),
      shiny::p(class = "pg-note",
               "Hd fitted for each number of contributors (its references kept, the others ",
               "unknown), compared by BIC and AIC (number_of_contributors())."),
      shiny::uiOutput(ns("noc_range")),
      shiny::actionButton(ns("noc_run"), "Make the number of contributors table"),
      shiny::uiOutput(ns("noc_job")),
      shiny::uiOutput(ns("noc"))))
}

# The settings of a case: the hypothesis() defaults, the kit's dyes for the
# thresholds, then the model settings of the case's lab configuration, then
# what `given` sets (the example's persons, a project's saved settings).
app_default_settings <- function(case, given = NULL) {
  h <- formals(hypothesis)
  persons <- case$persons
  poi <- if (length(persons)) persons[length(persons)] else ""
  colours <- app_colours(case)
  s <- list(poi = poi, conditioned = setdiff(persons, poi),
            n_hp = length(persons) + 1L, n_hd = length(persons) + 1L, relationship = "",
            threshold = if (length(colours)) stats::setNames(rep(h$threshold, length(colours)), colours)
                        else h$threshold,
            drop_in_prob = h$drop_in_prob, drop_in_rate = h$drop_in_rate, fst = h$fst,
            model_degradation = h$model_degradation, model_stutter = h$model_stutter,
            stutter_alleles = h$stutter_alleles, starts = formals(likelihood_ratio)$starts,
            seed = formals(likelihood_ratio)$seed, nc_n = 1000L, top = 5L)
  s$n_hp <- max(1L, s$n_hp)
  s$n_hd <- max(1L, s$n_hd)
  from_config <- app_config_settings(case)
  for (n in names(from_config)) s[[n]] <- from_config[[n]]
  for (n in intersect(names(given), names(s))) s[[n]] <- given[[n]]
  s
}

# The model settings of the case's lab configuration as the form holds
# them: the thresholds one per dye colour of the case (the form's fields),
# resolved by the package's own rule (a marker's value, else its dye's).
app_config_settings <- function(case) {
  cfg <- case$config
  if (is.null(cfg)) return(list())
  keys <- names(lab_config_keys)[lab_config_keys == "hypothesis"]
  out <- cfg$settings[intersect(keys, names(cfg$settings))]
  if (!is.null(out$threshold)) out$threshold <- app_colour_thresholds(out$threshold, case)
  out
}

app_colour_thresholds <- function(threshold, case) {
  colours <- app_colours(case)
  if (is.null(names(threshold)) && !length(colours)) return(threshold)
  per_marker <- marker_thresholds(threshold, case$markers, case$kit)
  if (!length(colours)) {
    if (length(unique(per_marker)) == 1) return(unname(per_marker[1]))
    stop(sprintf(paste("the lab configuration's thresholds differ between the markers (%s), and the",
                       "case has no kit whose dyes the app could set them by"),
                 paste(sprintf("%s %g", names(per_marker), per_marker), collapse = ", ")), call. = FALSE)
  }
  km <- kit_markers(case$kit)
  colour_of <- km$colour[match(case$markers, km$marker)]
  by_colour <- lapply(colours, function(col) unique(unname(per_marker[colour_of == col])))
  mixed <- lengths(by_colour) > 1
  if (any(mixed)) {
    stop(sprintf(paste("the lab configuration gives the markers of one dye different thresholds",
                       "(%s); the app sets one threshold per dye"),
                 paste(colours[mixed], collapse = ", ")), call. = FALSE)
  }
  stats::setNames(unlist(by_colour), colours)
}

# The dye colours of the case's markers in the kit's order, or none.
app_colours <- function(case) {
  if (is.null(case$kit)) return(character())
  km <- kit_markers(case$kit)
  unique(km$colour[km$marker %in% case$markers])
}

# Hp and Hd from the settings, by hypothesis() and related_to(); their
# errors are the package's.
app_hypotheses <- function(s) {
  if (!nzchar(s$poi)) stop("pick the person of interest: the case has no reference", call. = FALSE)
  common <- list(threshold = s$threshold, drop_in_prob = s$drop_in_prob,
                 drop_in_rate = s$drop_in_rate, fst = s$fst,
                 model_degradation = s$model_degradation, model_stutter = s$model_stutter,
                 stutter_alleles = s$stutter_alleles)
  relative <- if (nzchar(s$relationship)) related_to(s$poi, s$relationship)
  list(hp = do.call(hypothesis, c(list(s$n_hp, conditioned = c(s$conditioned, s$poi),
                                       name = "Hp"), common)),
       hd = do.call(hypothesis, c(list(s$n_hd, conditioned = s$conditioned, relative = relative,
                                       name = "Hd"), common)))
}

# The relationships related_to() knows, by their own names.
app_relationships <- function() names(relationship_kappa)

hypotheses_server <- function(id, ctx, jobs) {
  shiny::moduleServer(id, function(input, output, session) {
    ns <- session$ns
    state <- ctx$state

    # The form is drawn anew for each case on screen, from its settings.
    output$form <- shiny::renderUI({
      state$current
      entry <- shiny::isolate(app_entry(state))
      if (is.null(entry)) return(shiny::p("Import a case first."))
      app_settings_form(ns, entry$case, entry$settings, entry$inputs$files$config$name)
    })

    settings <- shiny::reactive({
      entry <- app_entry(state)
      shiny::req(entry, !is.null(input$poi))
      app_settings_from_input(input, entry$case, entry$settings)
    })
    # The inputs are the case's settings: kept with the case as they change.
    shiny::observe({
      s <- settings()
      id <- shiny::isolate(state$current)
      if (!identical(shiny::isolate(state$cases[[id]]$settings), s)) {
        app_update_entry(state, id, function(e) { e$settings <- s; e })
      }
    })

    output$check <- shiny::renderUI({
      s <- settings()
      hyp <- tryCatch(app_hypotheses(s), error = function(e) e)
      if (inherits(hyp, "error")) return(app_box("error", conditionMessage(hyp)))
      shiny::tagList(
        app_box("ok", shiny::tags$pre(class = "pg-wrap", paste(c(utils::capture.output(print(hyp$hp)),
                                              utils::capture.output(print(hyp$hd))),
                                            collapse = "\n"))),
        app_noc_warning(app_entry(state)$results$noc, s))
    })

    output$noc_range <- shiny::renderUI({
      s <- settings()
      low <- max(1L, length(s$conditioned))
      shiny::sliderInput(ns("noc_numbers"), "Numbers of contributors", min = low,
                         max = min(max_contributors, low + 5L), step = 1L,
                         value = c(low, min(max_contributors, max(low, s$n_hd + 1L))))
    })

    shiny::observeEvent(input$noc_run, {
      entry <- app_entry(state)
      hyp <- tryCatch(app_hypotheses(settings()), error = function(e) NULL)
      if (is.null(entry) || is.null(hyp) || is.null(input$noc_numbers)) return()
      numbers <- seq(input$noc_numbers[1], input$noc_numbers[2])
      jobs$submit(entry$id, list(app_step_noc(entry$case, hyp$hd, numbers, settings())))
    })
    output$noc_job <- shiny::renderUI(jobs$status_ui("noc"))

    output$noc <- shiny::renderUI({
      entry <- app_entry(state)
      noc <- entry$results$noc
      if (is.null(noc)) return(shiny::p(class = "pg-note", "No table yet for this case."))
      tab <- noc$table
      tab$loglik <- sprintf("%.3f", tab$loglik)
      tab$AIC <- ifelse(is.na(tab$AIC), "none", sprintf("%.2f", tab$AIC))
      tab$BIC <- ifelse(is.na(tab$BIC), "none", sprintf("%.2f", tab$BIC))
      shiny::tagList(
        app_table(tab[c("contributors", "unknowns", "loglik", "df", "AIC", "BIC",
                        "proportions", "remarks")]),
        if (is.na(noc$chosen)) app_box("warn", sprintf("No choice: %s", noc$reason))
        else shiny::p(sprintf("Chosen by BIC: %d contributors (AIC: %s).", noc$chosen,
                              app_number(noc$chosen_aic))))
    })
  })
}

# The warning when the hypotheses' numbers of contributors differ from the
# number that the table chose.
app_noc_warning <- function(noc, s) {
  if (is.null(noc) || is.na(noc$chosen)) return(NULL)
  off <- c(Hp = s$n_hp, Hd = s$n_hd)
  off <- off[off != noc$chosen]
  if (!length(off)) return(NULL)
  app_box("warn", sprintf(
    "The number of contributors table chooses %d contributors (BIC); %s %s.", noc$chosen,
    paste(sprintf("%s has %d", names(off), off), collapse = " and "),
    "Check the numbers, or see the sensitivity of the LR in the report"))
}

app_settings_form <- function(ns, case, s, config_name = NULL) {
  persons <- case$persons
  colours <- app_colours(case)
  threshold_inputs <- if (length(colours)) {
    lapply(colours, function(col) {
      value <- if (col %in% names(s$threshold)) s$threshold[[col]] else s$threshold[[1]]
      shiny::numericInput(ns(paste0("threshold_", col)), sprintf("Threshold, %s dye (RFU)", col),
                          value = value, min = 1, step = 1, width = "48%")
    })
  } else {
    list(shiny::numericInput(ns("threshold"), "Threshold (RFU)", value = s$threshold[[1]], min = 1))
  }
  shiny::tagList(
    shiny::selectInput(ns("poi"), "Person of interest (a contributor under Hp, not under Hd)",
                       choices = c(if (!length(persons)) c("(no reference)" = ""), persons),
                       selected = s$poi),
    shiny::checkboxGroupInput(ns("conditioned"), "Contributors under both hypotheses",
                              choices = persons, selected = s$conditioned, inline = TRUE),
    shiny::fluidRow(
      shiny::column(6, shiny::selectInput(ns("n_hp"), "Contributors under Hp",
                                          choices = seq_len(max_contributors), selected = s$n_hp)),
      shiny::column(6, shiny::selectInput(ns("n_hd"), "Contributors under Hd",
                                          choices = seq_len(max_contributors), selected = s$n_hd))),
    shiny::selectInput(ns("relationship"),
                       "Under Hd, the first unknown is a relative of the person of interest",
                       choices = c("no (unrelated unknowns)" = "", app_relationships()),
                       selected = s$relationship),
    shiny::h5("Model settings"),
    app_settings_source(case, config_name),
    shiny::div(style = "display: flex; flex-wrap: wrap; gap: 0 4%;", threshold_inputs),
    shiny::fluidRow(
      shiny::column(4, shiny::numericInput(ns("drop_in_prob"), "Drop-in probability",
                                           value = s$drop_in_prob, min = 0, max = 1, step = 0.01)),
      shiny::column(4, shiny::numericInput(ns("drop_in_rate"), "Drop-in rate (per RFU)",
                                           value = s$drop_in_rate, min = 0, step = 0.001)),
      shiny::column(4, shiny::numericInput(ns("fst"), "fst (theta)", value = s$fst,
                                           min = 0, max = 0.5, step = 0.01))),
    shiny::checkboxInput(ns("model_degradation"), "Model degradation", s$model_degradation),
    shiny::checkboxInput(ns("model_stutter"), "Model back stutter", s$model_stutter),
    shiny::checkboxInput(ns("stutter_alleles"),
                         "List the stutter positions of every allele (stutter_alleles)",
                         s$stutter_alleles),
    shiny::fluidRow(
      shiny::column(6, shiny::numericInput(ns("starts"), "Starts per fit", value = s$starts,
                                           min = 1, max = 20, step = 1)),
      shiny::column(6, shiny::numericInput(ns("seed"), "Seed", value = s$seed, step = 1))))
}

# Where the form's values come from.
app_settings_source <- function(case, name = NULL) {
  if (is.null(case$config)) {
    return(shiny::p(class = "pg-note", "The package's defaults: no lab configuration was imported ",
                    "with this case (see the Import screen)."))
  }
  shiny::p(class = "pg-note", sprintf(paste(
    "Filled from the lab configuration %s: %s. A value changed here is used instead."),
    if (is.null(name)) basename(case$config$file) else name,
    paste(intersect(names(case$config$settings),
                    names(lab_config_keys)[lab_config_keys == "hypothesis"]), collapse = ", ")))
}

# The settings as the form gives them; a field the form lacks keeps its value.
app_settings_from_input <- function(input, case, old) {
  s <- old
  colours <- app_colours(case)
  s$poi <- input$poi
  s$conditioned <- setdiff(as.character(input$conditioned), s$poi)
  s$n_hp <- as.integer(input$n_hp)
  s$n_hd <- as.integer(input$n_hd)
  s$relationship <- input$relationship
  s$threshold <- if (length(colours)) {
    stats::setNames(vapply(colours, function(col) {
      v <- input[[paste0("threshold_", col)]]
      if (is.null(v)) NA_real_ else as.numeric(v)
    }, numeric(1)), colours)
  } else as.numeric(input$threshold)
  for (n in c("drop_in_prob", "drop_in_rate", "fst", "starts", "seed")) {
    v <- input[[n]]
    s[[n]] <- if (is.null(v)) NA_real_ else as.numeric(v)
  }
  for (n in c("model_degradation", "model_stutter", "stutter_alleles")) s[[n]] <- isTRUE(input[[n]])
  s
}
