import { inlineMarks, textBlocks } from './replyText';
import './reply.css';

/** A reply's text as paragraphs and lists with bold and code marks. */
export function AgentText({ text }: { text: string }) {
  return (
    <div className="agent-text">
      {textBlocks(text).map((block, index) => {
        if (block.kind === 'p') return <p key={index}>{inlineMarks(block.text)}</p>;
        const List = block.kind;
        return (
          <List key={index}>
            {block.items.map((item, at) => (
              <li key={at}>{inlineMarks(item)}</li>
            ))}
          </List>
        );
      })}
    </div>
  );
}
