// One line per subcommand: OVTOOL_COMMAND("name", function, "summary")
// (no include guard: included with different definitions of the macro)
OVTOOL_COMMAND("runtime", runtimeCommand, "list the registered classes or one class's methods")
OVTOOL_COMMAND("mime", mimeCommand, "parse MIME or HTTP messages and show the document tree")
