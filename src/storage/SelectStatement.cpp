/*
 * Parses the one accepted select form into a SelectStatement. It tokenizes the text, checks that
 * it opens with select, * and from, and resolves the table with FindTable. It then passes the
 * token position to Filter and SortOrder, which advance it past their parts, and rejects any token
 * left over.
 */
#include "storage/SelectStatement.h"

#include <stdexcept>
#include <string>

#include "storage/StorageError.h"

namespace korvane::storage {

namespace {

[[noreturn]] void Fail(std::string_view text, const std::string& cause) {
    throw StorageError(ErrorKind::QuerySyntax, "查询语句有误：" + cause +
                                                   "。只支持“select * from 表名 [where 条件] [order by "
                                                   "排序]”，查询语句为“" +
                                                   std::string(text) + "”");
}

}  // namespace

SelectStatement SelectStatement::Parse(std::string_view text) {
    std::vector<Token> tokens;
    try {
        tokens = QueryLexer::Tokenize(text);
    } catch (const std::invalid_argument& e) {
        Fail(text, e.what());
    }
    std::size_t pos = 0;
    if (!tokens[pos].IsWord("select") || !tokens[pos + 1].IsSymbol("*") || !tokens[pos + 2].IsWord("from"))
        Fail(text, "应以“select * from”开头");
    pos += 3;
    const Token& name = tokens[pos];
    if (name.kind != Token::Kind::Identifier) Fail(text, "缺少表名");
    SelectStatement statement;
    // Table names are matched ignoring ASCII case, so "stockinfo" finds StockInfo; an unknown name
    // is UnknownTable, not a syntax error.
    statement.table = FindTable(name.text);
    if (statement.table == nullptr)
        throw StorageError(ErrorKind::UnknownTable, "没有名为“" + name.text + "”的数据表");
    ++pos;
    if (tokens[pos].IsWord("where")) {
        ++pos;
        statement.where = Filter::ParseClauses(tokens, pos, text, statement.table->columns);
        if (statement.where.IsEmpty()) Fail(text, "where 之后缺少条件");
    }
    if (tokens[pos].IsWord("order")) {
        if (!tokens[pos + 1].IsWord("by")) Fail(text, "order 之后应为 by");
        pos += 2;
        statement.orderBy = SortOrder::ParseKeys(tokens, pos, text, statement.table->columns);
        if (statement.orderBy.IsEmpty()) Fail(text, "order by 之后缺少排序列");
    }
    // Anything after the optional clauses, such as a limit clause, fails with a quotation of the
    // text where it starts.
    if (tokens[pos].kind != Token::Kind::End)
        Fail(text, QueryLexer::Near(text, tokens[pos].offset) + "有多余的内容");
    return statement;
}

}  // namespace korvane::storage
