# The app as a folder for shiny::runApp() and the browser tests; the
# environment variable PEAKGAMMA_APP_EXAMPLE=false starts it without the
# shipped example.
peakgamma:::app_shiny(example = !identical(tolower(Sys.getenv("PEAKGAMMA_APP_EXAMPLE")), "false"))
