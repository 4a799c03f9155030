#pragma once
// What the core and the windowing layer ask of the host, installed by the
// plug-in's start: the host console behind the log's error echo, and the
// host's main window, message box and folder chooser behind the message
// boxes of the windowing layer.

// Installs every service; a second call installs them again. Main thread.
void install_host_services();
