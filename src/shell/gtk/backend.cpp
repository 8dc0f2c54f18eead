// Linux backend (GTK 3 + WebKitGTK).
#include <gtk/gtk.h>
