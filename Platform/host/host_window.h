#pragma once
// Stand-in of the platform query for the host application's main window:
// on this platform (GTK) the host's main window is a GDK window, which the
// host stand-in makes on the first query when a display is available.
// Main thread only.
typedef struct _GdkWindow GdkWindow;

// Null when the host has no main window.
GdkWindow* GetHostMainWindow();
