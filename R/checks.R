# Checks of the arguments of the exported functions. Each stops with a message
# that names the argument, says what it must be and shows what it got, so that
# a bad value never travels on to give a meaningless result further down.

# One finite number for which `ok` holds; `what` completes "x must be ...".
check_number <- function(x, name, what = "a number", ok = function(v) TRUE) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || !isTRUE(ok(x))) {
    stop_argument(name, what, x)
  }
  invisible(x)
}

# One whole number from `lower` to `upper`.
check_count <- function(x, name, lower = 1, upper = Inf) {
  what <- if (is.finite(upper)) {
    sprintf("a whole number, at least %d and at most %d", lower, upper)
  } else {
    sprintf("a whole number, at least %d", lower)
  }
  check_number(x, name, what, function(v) v >= lower && v <= upper && v == round(v))
}

# TRUE or FALSE.
check_switch <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) stop_argument(name, "TRUE or FALSE", x)
  invisible(x)
}

# One character string (`NULL` allowed where `null_ok`).
check_string <- function(x, name, what = "one character string", null_ok = FALSE) {
  if (null_ok && is.null(x)) return(invisible(x))
  if (!is.character(x) || length(x) != 1 || is.na(x)) stop_argument(name, what, x)
  invisible(x)
}

# A character vector without missing or repeated entries (`NULL` allowed
# where `null_ok`).
check_names <- function(x, name, null_ok = FALSE) {
  if (null_ok && is.null(x)) return(invisible(x))
  if (!is.character(x) || anyNA(x) || any(!nzchar(x))) {
    stop_argument(name, "a character vector of names", x)
  }
  twice <- unique(x[duplicated(x)])
  if (length(twice)) {
    stop(sprintf("%s: %s given more than once", name,
                 paste(sprintf("'%s'", twice), collapse = ", ")), call. = FALSE)
  }
  invisible(x)
}

stop_argument <- function(name, what, x) {
  stop(sprintf("%s must be %s, got %s", name, what, shown_value(x)), call. = FALSE)
}

# A short description of a value for an error message.
shown_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (!is.atomic(x) || length(x) != 1) {
    return(sprintf("%s of length %d", class(x)[1], length(x)))
  }
  if (is.numeric(x)) return(format(x, digits = 15))
  if (is.na(x)) return("NA")
  if (is.character(x)) return(sprintf("'%s'", x))
  format(x)
}

# One of the strings `choices`; the default (all of them) gives the first.
check_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% choices) {
    stop_argument(name, sprintf("one of %s", paste(sprintf("\"%s\"", choices), collapse = ", ")), x)
  }
  x
}
