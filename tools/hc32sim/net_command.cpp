// hc32sim net SCENARIO.yaml [--json FILE] [--report FILE.html] [--vcd DIR ...]
// Runs the modules of a scenario file on one air (keys in docs/scenario.md):
// the merged timeline, a summary per module and the expectations with PASS
// or FAIL. Exit 0 when every expectation holds, 1 when one fails or a module
// stops, 2 for a scenario that cannot be read (one line, file:line:column).
#include <memory>
#include <variant>

#include "command.hpp"
#include "engine/scenario.hpp"
#include "session.hpp"

namespace hc32sim::tool {

namespace {

struct NetOptions {
    std::string scenario;
    SessionOptions session;
};

int net(const NetOptions& o) {
    std::variant<engine::Scenario, std::string> read = engine::read_scenario(o.scenario);
    if (const std::string* error = std::get_if<std::string>(&read)) usage_error(*error);
    return run_session(std::get<engine::Scenario>(read), o.session, SessionShape::Scenario);
}

void add_net_command(CLI::App& app) {
    auto o = std::make_shared<NetOptions>();
    CLI::App* sub = app.add_subcommand("net", "run the modules of a scenario file on one emulated air");
    sub->add_option("scenario", o->scenario, "scenario file (YAML, see docs/scenario.md)")->required();
    add_session_options(*sub, o->session, SessionShape::Scenario);
    sub->callback([o] { command_exit(net(*o)); });
}

}  // namespace

HC32SIM_COMMAND(net, add_net_command);

}  // namespace hc32sim::tool
