# The app's Data screen: the peaks of each replicate drawn per dye on the
# kit's base-pair axis, with the thresholds and the references' alleles,
# and the table of peaks.

data_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::tabsetPanel(
    id = ns("view"),
    shiny::tabPanel("Electropherogram view",
                    shiny::fluidRow(
                      shiny::column(4, shiny::uiOutput(ns("replicate_pick"))),
                      shiny::column(8, shiny::uiOutput(ns("view_note")))),
                    shiny::plotOutput(ns("epg"), height = "760px")),
    shiny::tabPanel("Table", shiny::uiOutput(ns("table"))))
}

data_server <- function(id, ctx) {
  shiny::moduleServer(id, function(input, output, session) {
    ns <- session$ns
    state <- ctx$state
    output$replicate_pick <- shiny::renderUI({
      entry <- app_entry(state)
      shiny::req(entry)
      shiny::selectInput(ns("replicate"), "Replicate", choices = entry$case$replicates)
    })
    output$view_note <- shiny::renderUI({
      entry <- app_entry(state)
      shiny::req(entry)
      shiny::tagList(
        if (is.null(entry$case$kit)) {
          app_box("warn", "The case was read without a kit: the peaks are drawn per marker, ",
                  "not per dye; read it with its kit for the dyes and sizes.")
        },
        app_todo("the package's own per-dye view of the case; this one draws the peaks as ",
                 "read, with the thresholds of the Hypotheses screen."))
    })
    output$epg <- shiny::renderPlot({
      entry <- app_entry(state)
      shiny::req(entry, input$replicate %in% entry$case$replicates)
      app_draw_dyes(entry$case, input$replicate, entry$settings$threshold)
    }, res = 96)
    output$table <- shiny::renderUI({
      entry <- app_entry(state)
      shiny::req(entry)
      peaks <- entry$case$peaks
      refs <- entry$case$references
      shiny::tagList(shiny::h4("Peaks"), app_table(peaks),
                     shiny::h4("References"),
                     if (is.null(refs)) shiny::p("none") else app_table(refs))
    })
  })
}

# The fragment size of each peak: the size read with it, else the kit's
# size of its allele (default_allele_size()).
app_peak_sizes <- function(marker, allele, size, kit) {
  out <- as.numeric(size)
  miss <- which(is.na(out))
  for (m in unique(marker[miss])) {
    i <- miss[marker[miss] == m]
    out[i] <- default_allele_size(m, allele[i], kit)
  }
  out
}

# Colours to draw the kit's dye colours with (yellow is drawn dark, as
# analysis software does, to be seen on white).
app_ink <- c(blue = "#1f4fbf", green = "#238b2b", yellow = "#333333", red = "#c0392b",
             purple = "#7b3fa0", orange = "#e07b00")

# One panel per dye (per marker without a kit) for one replicate: the peaks
# as lines on the base-pair axis labelled with their alleles, the marker
# ranges of the kit, the dye's threshold as a dashed line, and below the
# axis the alleles of each reference.
app_draw_dyes <- function(case, replicate, threshold) {
  pk <- case$peaks[case$peaks$replicate == replicate, , drop = FALSE]
  kit <- case$kit
  if (is.null(kit)) {
    km <- data.frame(marker = case$markers, colour = case$markers, stringsAsFactors = FALSE)
  } else {
    km <- kit_markers(kit)
    km <- km[km$marker %in% case$markers, , drop = FALSE]
  }
  pk$bp <- if (is.null(kit)) match(pk$marker, case$markers) else {
    app_peak_sizes(pk$marker, pk$allele, pk$size, kit)
  }
  refs <- case$references
  panels <- unique(km$colour)
  persons <- case$persons
  ref_col <- c("#e67e22", "#16a085", "#8e44ad", "#c0392b", "#2c3e50")[
    (seq_along(persons) - 1) %% 5 + 1]
  old <- graphics::par(mfrow = c(length(panels), 1), mar = c(2.2, 4.8, 1.6, 1), oma = c(1.5, 0, 2, 0),
                       mgp = c(3.3, 0.6, 0), cex = 0.75)
  on.exit(graphics::par(old))
  xlim <- if (is.null(kit)) c(0.5, length(case$markers) + 0.5) else {
    range(c(km$size_first, km$size_last, pk$bp), na.rm = TRUE) + c(-5, 5)
  }
  for (panel in panels) {
    mk <- km$marker[km$colour == panel]
    p <- pk[pk$marker %in% mk, , drop = FALSE]
    t_panel <- app_panel_threshold(threshold, panel, mk)
    top <- max(c(p$height, t_panel, 100), na.rm = TRUE) * 1.4
    ink <- if (panel %in% names(app_ink)) app_ink[[panel]] else "#333333"
    graphics::plot(NA, xlim = xlim, ylim = c(-0.16 * top, top), xlab = "", ylab = "RFU",
                   yaxt = "n", main = if (is.null(kit)) panel else sprintf("%s dye", panel),
                   font.main = 1, col.main = ink)
    graphics::axis(2, at = pretty(c(0, top)), las = 1)
    if (!is.null(kit)) {
      rows <- km[km$colour == panel, , drop = FALSE]
      graphics::rect(rows$size_first, 0, rows$size_last, top * 1.02, col = "#f3f3f3", border = NA)
      graphics::text((rows$size_first + rows$size_last) / 2, top * 0.97, rows$marker, cex = 0.9,
                     font = 2)
    }
    graphics::abline(h = 0, col = "grey60")
    if (length(t_panel)) graphics::segments(xlim[1], t_panel, xlim[2], t_panel, lty = 2, col = "grey30")
    graphics::segments(p$bp, 0, p$bp, p$height, col = ink, lwd = 2)
    graphics::text(p$bp, p$height, p$allele, pos = 3, cex = 0.75, offset = 0.25)
    if (!is.null(refs)) {
      for (k in seq_along(persons)) {
        r <- refs[refs$person == persons[k] & refs$marker %in% mk, , drop = FALSE]
        if (!nrow(r)) next
        a <- data.frame(marker = c(r$marker, r$marker), allele = c(r$allele1, r$allele2),
                        stringsAsFactors = FALSE)
        a <- unique(a[!is.na(a$allele), , drop = FALSE])
        x <- if (is.null(kit)) match(a$marker, case$markers) else {
          app_peak_sizes(a$marker, a$allele, rep(NA, nrow(a)), kit)
        }
        graphics::points(x, rep(-0.05 * k * top / length(persons) - 0.02 * top, length(x)),
                         pch = 17, col = ref_col[k], cex = 0.9)
      }
    }
  }
  graphics::mtext("size (bp)", side = 1, outer = TRUE, line = 0.3, cex = 0.8)
  graphics::mtext(sprintf("Replicate %s: peaks with their alleles, the threshold dashed", replicate),
                  side = 3, outer = TRUE, line = 0.5, cex = 0.85, adj = 0)
  if (length(persons)) {
    # The references' key, in the outer margin at the top right.
    graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
    graphics::plot.new()
    graphics::legend("topright", legend = sprintf("alleles of %s", persons), pch = 17,
                     col = ref_col, horiz = TRUE, bty = "n", cex = 0.8)
  }
  invisible(NULL)
}

# The threshold of a panel: its dye's value, or the markers' own, or the one
# number for all.
app_panel_threshold <- function(threshold, panel, markers) {
  if (is.null(names(threshold))) return(as.numeric(threshold[1]))
  if (panel %in% names(threshold)) return(as.numeric(threshold[[panel]]))
  hit <- threshold[names(threshold) %in% markers]
  if (length(hit)) return(as.numeric(hit))
  numeric()
}
