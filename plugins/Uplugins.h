#pragma once
// The plug-ins of this build, handed to the termination manager by name. The
// program calls this once, before the router thread starts.
void RegisterPlugIns();
