#pragma once
// Whether the program's standard output is an interactive terminal (a console window on
// Windows): progress lines are redrawn there, and printed one per event into files and pipes.
bool outputIsTerminal();
