#pragma once
// Fichier > "Imprimer…": the page first readies a print copy of the message its reader shows (its header
// and its whole body, which on screen lives in a frame of its own), and only then is the page printed; with
// no message shown the page tells the user so and nothing is printed. Main thread only.
#include <gtk/gtk.h>

#include <string>

namespace zx::shell {

// Prints the page of `window` through the print dialog; with `pdf_path` (the page tests' file dialog
// answer), straight to that PDF file without the dialog.
void print_shown_message(GtkWindow* window, const std::string& pdf_path);

}  // namespace zx::shell
