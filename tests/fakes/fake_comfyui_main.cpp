// fake-comfyui [SCRIPT.json] [--host HOST] [--port PORT] [--record FILE]
// Serves /system_stats, /prompt, /history and /view from the script (see fake_comfyui.hpp).
#include "fake_comfyui.hpp"
#include "fake_server.hpp"

int main(int argc, char** argv) { return tolm::fakes::run_fake_program<tolm::fakes::FakeComfyui>("fake-comfyui", argc, argv); }
