// A new family of commands is a file of commands/ defining its function, and one line in each
// list below.
#include "commands/registry.h"

#include <iterator>

namespace zentavo {

std::vector<Command> EventListCommands();
std::vector<Command> EventDetailCommands();
std::vector<Command> MaintenanceOverviewCommands();
std::vector<Command> AssetListCommands();
std::vector<Command> InspectionCommands();
std::vector<Command> EventCommands();
std::vector<Command> ProbeCommands();
std::vector<Command> LoginCommands();
std::vector<Command> DictionaryCommands();
std::vector<Command> CounterCommands();
std::vector<Command> PhotoCommands();
std::vector<Command> MachinePageCommands();
std::vector<Command> EventCourseCommands();
std::vector<Command> FigureCommands();
std::vector<Command> WebEventCommands();
std::vector<Command> WebSessionCommands();
std::vector<Command> LiveStreamCommands();

std::vector<Command> CommandTable() {
  using Family = std::vector<Command> (*)();
  // The mobile application's commands first: they are asked the most.
  constexpr Family kFamilies[] = {
      EventListCommands,   EventDetailCommands, MaintenanceOverviewCommands, AssetListCommands,
      InspectionCommands,  EventCommands,       ProbeCommands,               LoginCommands,
      DictionaryCommands,  CounterCommands,     PhotoCommands,               MachinePageCommands,
      EventCourseCommands, FigureCommands,      WebEventCommands,            WebSessionCommands,
      LiveStreamCommands,
  };
  std::vector<Command> table;
  for (const Family family : kFamilies) {
    std::vector<Command> rows = family();
    table.insert(table.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return table;
}

}  // namespace zentavo
