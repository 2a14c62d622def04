/*
 * Both constructors only forward type, and any paths, to Task.
 */
#include "sync/BatchTask.h"

BatchTask::BatchTask(int type) : Task(type) {}

BatchTask::BatchTask(int type, const PathInfo& source, const PathInfo& destination) : Task(type, source, destination) {}
