#pragma once
// The one place that knows every instrument family: it fills the instrument
// layer's family lists in device-list order. The server installs it at
// start-up; tests that need the real families install it too.

// Installs the table once; later calls do nothing.
void InstallInstrumentFamilies();
