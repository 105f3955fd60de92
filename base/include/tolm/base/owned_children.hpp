#pragma once
// The process groups of children that must not outlive Tolm. Every child the runner starts is owned
// from its start until it is reaped; ending the program ends every group still owned. A parent-death
// signal set in each child is the backstop for an exit that skips this (a crash, SIGKILL).
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace tolm {

// Records a started child's group (its leader's pid). After end_owned_children the group is killed at once.
void own_child_group(pid_t group);
// Forgets a group whose leader was reaped, unless processes it left behind still run in it.
void release_child_group(pid_t group);
// The groups owned now, in no particular order. A group killed whole is forgotten once its last
// process is reaped (its keeper by us, the child by whoever inherited it).
std::vector<pid_t> owned_child_groups();

// Kills every owned group with SIGKILL and every group owned later; for the program's way out
// (the window closing, tolm-invoke ending). Safe from any thread and more than once.
void end_owned_children();

}  // namespace tolm
