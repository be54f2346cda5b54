#pragma once

#include "VolumeEngine/Pool/ZqWorkerPool.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct ZqWorkerSet;

struct ZqWorker
{
    ZqWorker *link = nullptr;
    ZqWorkerSet *set = nullptr;
    std::condition_variable condition;
    std::thread thread;
    std::thread::id threadId;
    int32_t index = 0;
};

// The engine's own threads behind a pool: one job slot, workers that sleep on
// conditions of their own on an idle list, and a run lock that makes loops on
// one pool take turns.
struct ZqWorkerSet
{
    std::unique_ptr<ZqWorker[]> workers;
    ZqWorker *idleHead = nullptr;
    std::mutex runLock;
    std::mutex queueLock;
    std::condition_variable submitterCondition;
    ZqJobFunction slotFunction = nullptr;
    ZqParallelJob *slotArgument = nullptr;
    int32_t idleCount = 0;
    int32_t stopFlag = 0;
    int32_t workerCount = 0;
};

// Null when the record, the worker records or a thread cannot be created.
ZqWorkerSet *zqCreateWorkerSet(int32_t workerCount);
ZqResult zqResizeWorkerSet(ZqWorkerSet *set, int32_t workerCount);
// Starts the threads of a set whose worker records exist; false when a
// thread cannot be started (those already started are stopped again).
bool zqStartWorkers(ZqWorkerSet *set);
void zqStopWorkers(ZqWorkerSet *set);
// Stops the workers and frees the set.
void zqCloseWorkerSet(ZqWorkerSet *set);
void zqWorkerMain(ZqWorker *worker);

void zqWorkerSetSubmit(void *set, ZqJobFunction function, ZqParallelJob *job);
void zqWorkerSetPost(ZqWorkerSet *set, ZqJobFunction function, ZqParallelJob *job);
void zqWorkerSetWait(void *set);
void zqWorkerSetLock(void *set);
void zqWorkerSetUnlock(void *set);
