/*
 * Constructors of a sync task; unset fields keep their declared defaults.
 */
#include "sync/Task.h"

Task::Task(int type) : type_(type) {}

Task::Task(int type, const PathInfo& source, const PathInfo& destination)
    : type_(type), source_(source), destination_(destination) {}
