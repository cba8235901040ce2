#pragma once
// The export table every caller relies on: names and ordinals.

#include "winapi.h"

struct Export {
  WORD ordinal;
  const char* name;
};

inline const Export kExports[] = {
    {1, "AddUser"},
    {2, "DeleteUser"},
    {3, "IsUsed"},
    {4, "CheckUserID"},
    {5, "IsUsedEx"},
    {6, "GetFirstOnlineInfoPos"},
    {7, "GetNextOnlineInfo"},
    {8, "FindInfoByIP"},
    {9, "FindInfoByHostName"},
    {10, "FindInfoByCustomer"},
    {11, "GetRegistCount"},
    {12, "GetOnlineCount"},
    {13, "IsOnline"},
    {14, "ClearRegistCount"},
    {15, "FindInfoByCustomerName"},
    {17, "AddUserEx"},
    {18, "OpenClientRegFile"},
    {19, "CloseClientRegFile"},
    {20, "GetFirstClientRegPos"},
    {21, "GetNextClientReg"},
    {22, "GetClientRegByOffset"},
    {23, "RefreshClientRegOffset"},
    {24, "ResetClientRegOffset"},
    {25, "FindIPIsShowedCallbroad"},
    {26, "IsLimitUseByIP"},
    {27, "AddUserByQelOnly"},
    {28, "FindInfoByICNo"},
    {29, "FindInfoByIP_s"},
    {30, "FindInfoByHostName_s"},
    {31, "FindInfoByCustomer_s"},
    {32, "FindInfoByCustomerName_s"},
    {33, "FindInfoByICNo_s"},
    {34, "GetNextOnlineInfo_s"},
    {35, "GetNextClientRegEx"},
    {36, "OpenClientRegLogFile"},
    {37, "DeleteUserQelOnly"},
    {38, "getLimitIPInfoByIP"},
    {39, "GetNewHostMachInfo"},
    {40, "InsertHostNameWithIP"},
    {41, "GetHostNameByIP"},
};

