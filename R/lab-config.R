# A laboratory's fixed settings kept in one YAML file: read and checked once,
# then given to read_case(), hypothesis() and run_cases(), which take from it
# what their caller does not set.

#' Read a lab configuration file
#'
#' A laboratory fixes most settings of its casework once: the kit, the
#' detection thresholds per dye, the drop-in model, the coancestry
#' coefficient, the frequency database and its minimum-frequency rule, the
#' stutter settings. A lab configuration file holds them, in YAML, so that
#' no script restates them; [read_case()], [hypothesis()] and [run_cases()]
#' take the object this function returns as `config`.
#'
#' The file is a YAML mapping of these keys, each optional (at least one):
#'
#' * `name`: a label of the configuration (text), such as `"GlobalFiler,
#'   casework, 2026 validation"`.
#' * for [read_case()]: `kit` (a name of [kits()]), `frequencies` (the name
#'   of a shipped database, see [frequency_databases()], or the path of a
#'   frequency file, relative to the folder of the configuration file),
#'   `min_freq` (a number, or a rule such as `"5/2N"`), `unseen` (`"each"`
#'   or `"merge"`), `markers` and `exclude` (lists of marker names).
#' * for [hypothesis()]: `threshold` (one number, or a mapping of dyes,
#'   their colours or markers to numbers, as `hypothesis()` takes it),
#'   `drop_in_prob`, `drop_in_rate`, `fst`, `model_degradation`,
#'   `model_stutter` and `stutter_alleles` (`true` or `false`).
#'
#' Each value is checked as the function that takes it checks it, when the
#' file is read; an error names the file and the key. A key not listed here
#' is an error (a misspelt key would otherwise leave a default in force
#' without a word), as is a key given twice (the YAML parser's error). The
#' file is parsed by the yaml package; its expressions (`!expr`) are read
#' as text, never evaluated.
#'
#' How the settings apply: an argument that the caller of [read_case()] or
#' [hypothesis()] gives explicitly wins over the configuration; the
#' configuration's value fills only an argument left out. The case and the
#' hypothesis keep the configuration (`case$config`, `hyp$config`), so
#' that a report can list the file, its checksum and its settings.
#'
#' @param file The path of the configuration file (YAML).
#' @return An object of class `pg_lab_config`: a list with `file` (the
#'   normalised path), `sha256` (the SHA-256 of the file's bytes) and
#'   `settings` (a named list of the keys the file sets, in the order of
#'   the keys above, each converted as the functions take it: a threshold
#'   mapping becomes a named numeric vector, `frequencies` the database's
#'   name or the file's full path).
#' @examples
#' config <- read_lab_config(system.file("extdata", "globalfiler-lab.yaml",
#'                                       package = "peakgamma"))
#' config
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("globalfiler-export-peaks.txt"),
#'                   ex("globalfiler-export-references.txt"), config = config)
#' hp <- hypothesis(3, c("victim", "suspect"), name = "Hp", config = config)
#' # An argument given explicitly wins over the configuration:
#' hypothesis(3, "victim", fst = 0.03, config = config)$fst
#' @export
read_lab_config <- function(file) {
  lab_config_read(file, check_files = TRUE)
}

# The keys of a lab configuration, in their order, and the function each
# fills. "config" keys describe the configuration itself.
lab_config_keys <- c(name = "config",
                     kit = "read_case", frequencies = "read_case", min_freq = "read_case",
                     unseen = "read_case", markers = "read_case", exclude = "read_case",
                     threshold = "hypothesis", drop_in_prob = "hypothesis",
                     drop_in_rate = "hypothesis", fst = "hypothesis",
                     model_degradation = "hypothesis", model_stutter = "hypothesis",
                     stutter_alleles = "hypothesis")

# Reads and checks a configuration file. Without `check_files`, a frequency
# file is kept as the text the file gives, neither resolved nor read (the
# app, which is given the configuration without its folder).
lab_config_read <- function(file, check_files = TRUE) {
  check_string(file, "file", "the path of a lab configuration file")
  if (!file.exists(file) || dir.exists(file)) {
    stop(sprintf("lab configuration file '%s' does not exist", file), call. = FALSE)
  }
  raw <- tryCatch(yaml::read_yaml(file, eval.expr = FALSE),
                  error = function(e) {
                    stop(sprintf("lab configuration '%s' is not valid YAML: %s", file,
                                 conditionMessage(e)), call. = FALSE)
                  })
  if (is.null(raw) || !is.list(raw) || is.null(names(raw)) || any(!nzchar(names(raw)))) {
    stop(sprintf("lab configuration '%s' must be a mapping of settings (key: value), one a line",
                 file), call. = FALSE)
  }
  unknown <- setdiff(names(raw), names(lab_config_keys))
  if (length(unknown)) {
    stop(sprintf("lab configuration '%s': unknown key%s %s; the keys are: %s", file,
                 if (length(unknown) > 1) "s" else "", paste(sprintf("'%s'", unknown), collapse = ", "),
                 paste(names(lab_config_keys), collapse = ", ")), call. = FALSE)
  }
  keys <- intersect(names(lab_config_keys), names(raw))
  settings <- stats::setNames(lapply(keys, function(key) {
    tryCatch(lab_config_value(key, yaml_atomic(raw[[key]]), file, check_files),
             error = function(e) {
               stop(sprintf("lab configuration '%s', key '%s': %s", file, key, conditionMessage(e)),
                    call. = FALSE)
             })
  }), keys)
  structure(list(file = normalizePath(file), sha256 = unname(file_sha256(file)),
                 settings = settings),
            class = "pg_lab_config")
}

# A YAML sequence or mapping of scalars as an R vector (named for a
# mapping); anything else as it is, for the checks to refuse.
yaml_atomic <- function(x) {
  if (is.list(x) && length(x) &&
      all(vapply(x, function(v) is.atomic(v) && length(v) == 1, logical(1)))) {
    kinds <- unique(vapply(x, function(v) class(v)[1], ""))
    if (all(kinds %in% c("integer", "numeric"))) return(vapply(x, as.numeric, numeric(1)))
    if (length(kinds) == 1) return(unlist(x))
  }
  if (is.integer(x)) return(as.numeric(x))
  x
}

# One value of a configuration, checked by the function that takes it.
lab_config_value <- function(key, value, file, check_files) {
  switch(lab_config_keys[[key]],
         config = {
           check_string(value, key)
           value
         },
         hypothesis = {
           # hypothesis() itself checks the value, as it does an argument.
           do.call(hypothesis, stats::setNames(list(1, value), c("contributors", key)))
           value
         },
         read_case = switch(key,
                            kit = match_kit(value),
                            frequencies = lab_config_frequencies(value, file, check_files),
                            min_freq = {
                              min_freq_rule(value)
                              value
                            },
                            unseen = check_choice(value, "unseen", c("each", "merge")),
                            markers = ,
                            exclude = {
                              check_names(value, key)
                              value
                            }))
}

# The frequencies of a configuration: a shipped database by its name, else
# a file relative to the configuration's folder, read as read_case() reads
# it so that a fault shows when the configuration is read.
lab_config_frequencies <- function(value, file, check_files) {
  check_string(value, "frequencies", "the name of a shipped database or the path of a frequency file")
  tab <- frequency_database_table()
  hit <- match(name_key(value), name_key(tab$name))
  if (!is.na(hit)) return(tab$name[hit])
  if (!check_files) return(value)
  path <- if (grepl("^(/|~|[A-Za-z]:[/\\\\])", value)) path.expand(value) else
    file.path(dirname(normalizePath(file)), value)
  if (!file.exists(path) || dir.exists(path)) {
    stop(sprintf("'%s' is neither a shipped database (%s) nor a file (looked for %s)", value,
                 paste(tab$name, collapse = ", "), path), call. = FALSE)
  }
  read_frequencies(path)
  normalizePath(path)
}

# The settings of `config` for the arguments of `fun` that its caller left
# out (`left_out`: a logical vector named by argument).
lab_config_fill <- function(config, left_out) {
  check_lab_config(config)
  s <- config$settings
  s[intersect(names(s), names(left_out)[left_out])]
}

check_lab_config <- function(config) {
  if (is.null(config)) return(invisible(NULL))
  if (!inherits(config, "pg_lab_config") || !is.list(config$settings) ||
      !all(c("file", "sha256") %in% names(config))) {
    stop_argument("config", "NULL or a lab configuration from read_lab_config()", config)
  }
  invisible(config)
}

# The settings as text, one line each: "threshold: blue 50, green 50, ...".
lab_config_lines <- function(settings) {
  vapply(names(settings), function(key) {
    v <- settings[[key]]
    text <- if (!is.null(names(v))) {
      paste(sprintf("%s %s", names(v), format(v, trim = TRUE)), collapse = ", ")
    } else if (is.logical(v)) {
      paste(tolower(as.character(v)), collapse = ", ")
    } else {
      paste(format(v, trim = TRUE), collapse = ", ")
    }
    sprintf("%s: %s", key, text)
  }, "")
}

#' @export
print.pg_lab_config <- function(x, ...) {
  cat(sprintf("peakgamma lab configuration: %s\n", x$file))
  cat(sprintf("  SHA-256: %s\n", x$sha256))
  cat(sprintf("  %s\n", lab_config_lines(x$settings)), sep = "")
  invisible(x)
}
