// What the office follows after approval: the delivery records (list, single read, archive, read
// mark), the communication history with the clients' portal messages, the office's approval queue,
// and the creation requests of clients and cases that lawyers entered and managers decide.
#pragma once

#include "context.h"
#include "router.h"

#include <QJsonObject>

void registerCommunicationRoutes(Router &router, ServiceContext &ctx);
// Demo data for the screens: seeded deliveries brought to where the worker can move them, clients
// whose addresses make the simulated gateways fail (service/README.md), records without an event
// and portal messages.
void seedCommunications(ServiceContext &ctx, const QJsonObject &seed);
