// fake-ollama [SCRIPT.json] [--host HOST] [--port PORT] [--record FILE]
// Serves /api/chat, /api/tags and /api/pull from the script (see fake_ollama.hpp).
#include "fake_ollama.hpp"
#include "fake_server.hpp"

int main(int argc, char** argv) { return tolm::fakes::run_fake_program<tolm::fakes::FakeOllama>("fake-ollama", argc, argv); }
